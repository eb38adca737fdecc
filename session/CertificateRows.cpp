/*
 * Splits printed certificate text into name and value rows. parse cuts the stream into pieces,
 * addPiece either opens a row or extends the last one, and finish trims the values once no more
 * text can be added. Line ends stay inside the values until then, because they separate the joined
 * lines.
 */
#include "CertificateRows.h"

#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\n'; }

}  // namespace

std::vector<CertificateRow> parseCertificateText(FILE* stream) { return CertificateRows::parse(stream); }

// Only the first colon is judged. "Not Before: Jan 1 00:00:00" splits at index 10, while "CA:TRUE"
// is no field because a letter follows the colon, and "00:1a" fails on its first character. For
// "Validity\n" the result is 8, the index of the line end.
size_t CertificateRows::findFieldSeparator(const std::string& piece) {
    const size_t colon = piece.find(':');
    if (colon == std::string::npos) {
        const size_t at = piece.find("Validity");
        return at == std::string::npos ? std::string::npos : at + std::strlen("Validity");
    }
    if (colon == 0 || piece[0] < 'A' || piece[0] > 'Z') return std::string::npos;
    const size_t next = colon + 1;
    if (next < piece.size() && !isBlank(piece[next]) && !isLineEnd(piece[next])) return std::string::npos;
    return colon;
}

void CertificateRows::addPiece(std::vector<CertificateRow>& rows, std::string piece, bool hasLineEnd) {
    size_t start = 0;
    while (start < piece.size() && isBlank(piece[start])) ++start;
    piece.erase(0, start);
    if (!hasLineEnd) {
        size_t end = piece.size();
        while (end > 0 && isBlank(piece[end - 1])) --end;
        piece.resize(end);
    }
    const size_t separator = findFieldSeparator(piece);
    if (separator == std::string::npos) {
        // Text before the first field belongs to no field.
        if (!rows.empty()) rows.back().value += piece;
        return;
    }
    CertificateRow row;
    // "Not After : Jan 1" has its colon at 10; dropping the blank before it leaves the nine
    // characters of "Not After".
    size_t nameEnd = separator;
    while (nameEnd > 0 && isBlank(piece[nameEnd - 1])) --nameEnd;
    row.name = piece.substr(0, nameEnd);
    size_t valueStart = separator + 1;
    while (valueStart < piece.size() && isBlank(piece[valueStart])) ++valueStart;
    row.value = valueStart < piece.size() ? piece.substr(valueStart) : std::string();
    rows.push_back(std::move(row));
}

void CertificateRows::finish(std::vector<CertificateRow>& rows) {
    for (CertificateRow& row : rows) {
        std::string& v = row.value;
        // A field such as "Modulus:\n" starts with the value "\n", and the next lines are appended
        // to it. "\n00:ab\n" thus becomes "00:ab".
        if (v.size() >= 2 && isLineEnd(v[0])) v.erase(0, 1);
        size_t end = v.size();
        while (end > 0 && (isBlank(v[end - 1]) || isLineEnd(v[end - 1]))) --end;
        v.resize(end);
    }
}

std::vector<CertificateRow> CertificateRows::parse(FILE* stream) {
    std::vector<CertificateRow> rows;
    if (stream == nullptr) return rows;
    std::rewind(stream);
    char buffer[kPieceSize + 1];
    for (;;) {
        // Read by hand rather than with fgets, so that a NUL inside a line
        // cannot hide the rest of the piece from the length.
        size_t length = 0;
        bool lineEnd = false;
        // Has to be an int, so that the byte 0xFF differs from EOF. When a piece fills up, c holds
        // its last character and reading goes on: a 2000-character line gives pieces of 1023 and
        // 977.
        int c = 0;
        while (length < kPieceSize && (c = std::fgetc(stream)) != EOF) {
            buffer[length++] = static_cast<char>(c);
            if (c == '\n') {
                lineEnd = true;
                break;
            }
        }
        if (length == 0) break;
        std::string piece(buffer, length);
        if (!lineEnd) {
            // A last line of blanks alone ends the text.
            size_t start = 0;
            while (start < piece.size() && isBlank(piece[start])) ++start;
            if (start == piece.size() && c == EOF) break;
        }
        addPiece(rows, std::move(piece), lineEnd);
        if (c == EOF) break;
    }
    finish(rows);
    return rows;
}

std::vector<CertificateRow> CertificateRows::parse(const std::string& text) {
    std::vector<CertificateRow> rows;
    FILE* stream = std::tmpfile();
    if (stream == nullptr) return rows;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        std::fclose(stream);
        return rows;
    }
    // The rewind in parse is also the repositioning that C requires between writing and reading a
    // stream.
    rows = parse(stream);
    std::fclose(stream);
    return rows;
}

// Handles both "C=US, CN=host" and "/C=US/CN=host/O=Org", giving "host". Without "CN=" the name is
// left untouched.
bool CertificateRows::extractCommonName(const std::string& value, std::string& name) {
    const size_t at = value.find("CN=");
    if (at == std::string::npos) return false;
    const size_t start = at + 3;
    const size_t end = value.find_first_of(",/", start);
    name = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}
