#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One named field of a printed certificate.
struct CertificateRow {
    std::string name;
    std::string value;
};

// The fields of a certificate printed as text (OpenSSL's printer), in order.
// The stream is rewound and read line by line, at most kPieceSize characters at
// a time; a longer line counts as several. Field lines start with a capital
// letter and hold "Name: value" (or "Validity" without a colon); other lines
// continue the last field's value without their indentation.
class CertificateRows {
public:
    static constexpr size_t kPieceSize = 1023;

    static std::vector<CertificateRow> parse(FILE* stream);
    static std::vector<CertificateRow> parse(const std::string& text);

    // The text after the first "CN=" up to the first ',' or '/' or the end;
    // false without "CN=".
    static bool extractCommonName(const std::string& value, std::string& name);

private:
    // The separator's index when the piece is a field line, else npos.
    static size_t findFieldSeparator(const std::string& piece);
    static void addPiece(std::vector<CertificateRow>& rows, std::string piece, bool hasLineEnd);
    static void finish(std::vector<CertificateRow>& rows);
};

// The rows of the certificate text in stream (see CertificateRows).
std::vector<CertificateRow> parseCertificateText(FILE* stream);
