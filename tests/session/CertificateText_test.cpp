/*
 * Checks the path from a printed certificate to the rows and summary lines shown to the user.
 * Certificates made at run time are printed with OpenSSL, and the text goes both to the row parser
 * and, through a temporary stream, to the viewer. Handwritten texts then pin the line rules one at
 * a time, and the last test covers the viewer's table, its detail text and its state after
 * closing.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CertFixtures.h"
#include "CertificateDlgMacSDL.h"
#include "CertificateRows.h"

namespace {

// The certificate as the TLS transport prints it for the user.
std::string printed(X509* certificate) {
    // X509_print_fp writes to a stdio stream, so the text takes a detour through a temporary file.
    // A failure to open one gives an empty string, which the caller's ASSERT_FALSE on the text
    // turns into a test failure.
    FILE* stream = std::tmpfile();
    if (stream == nullptr) return std::string();
    X509_print_fp(stream, certificate);
    std::string text;
    // Going back to the start is needed to read what was written, and stdio also requires a
    // reposition between writing and reading the same stream.
    std::rewind(stream);
    // c is an int so that the byte 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(stream);
    return text;
}

// Returns the first row of that name, or null. The pointer leads into the caller's vector and is
// valid only while that vector lives unchanged.
const CertificateRow* find(const std::vector<CertificateRow>& rows, const std::string& name) {
    for (const CertificateRow& row : rows)
        if (row.name == name) return &row;
    return nullptr;
}

// A missing name gives rows.size(), so a bounds check on the result also catches the missing row.
size_t indexOf(const std::vector<CertificateRow>& rows, const std::string& name) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name) return i;
    return rows.size();
}

std::string summaryOf(const std::string& text, CertificateDlgMacSDL::Summary which) {
    FILE* stream = std::tmpfile();
    // ASSERT_NE returns without a value and can't be used in a function that returns a string,
    // hence the expectation followed by an explicit return.
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return std::string();
    std::fwrite(text.data(), 1, text.size(), stream);
    CertificateDlgMacSDL viewer;
    // The stream is still positioned at its end after the write, so the expected lines depend on
    // build reading from the start.
    viewer.build(nullptr, stream);
    std::string line = viewer.summaryLine(which);
    std::fclose(stream);
    return line;
}

// Returns the fixture by value. The cases take the raw certificate from that temporary within one
// expression, which keeps it alive until printed has returned.
zvtest::CertFixture make(const std::string& name, const std::string& commonName, bool selfSigned) {
    zvtest::CertSpec spec;
    spec.name = name;
    spec.commonName = commonName;
    spec.selfSigned = selfSigned;
    return zvtest::CertFixtures::instance().make(spec);
}

// The text is a function rather than a string, so a certificate is made only when its case runs
// and a failure there is reported under the case's name. check gets the text as well as the rows,
// because the summary lines are built from the text by a viewer.
struct PrintedCase {
    const char* name;
    std::function<std::string()> text;
    std::function<void(const std::string& text, const std::vector<CertificateRow>&)> check;
};

TEST(ParseCertificateText, CertificatesPrintedAtRunTime) {
    const PrintedCase cases[] = {
        {"self-signed with a common name: its name after the issued-to and issued-by labels",
         [] { return printed(make("viewer-self", "self.example", true).cert.get()); },
         [](const std::string& text, const std::vector<CertificateRow>& rows) {
             const CertificateRow* subject = find(rows, "Subject");
             ASSERT_NE(subject, nullptr);
             // The printer's name form, on which the common name depends.
             EXPECT_NE(subject->value.find("CN=self.example"), std::string::npos) << subject->value;
             EXPECT_NE(subject->value.find("O="), std::string::npos) << subject->value;
             EXPECT_EQ(summaryOf(text, CertificateDlgMacSDL::kIssuedTo), "Issued to:   self.example");
             EXPECT_EQ(summaryOf(text, CertificateDlgMacSDL::kIssuedBy), "Issued by:   self.example");
         }},
        {"issued by the test CA: the CA's name as issuer",
         [] { return printed(zvtest::CertFixtures::instance().host().cert.get()); },
         [](const std::string& text, const std::vector<CertificateRow>&) {
             EXPECT_EQ(summaryOf(text, CertificateDlgMacSDL::kIssuedTo), "Issued to:   localhost");
             const std::string by = summaryOf(text, CertificateDlgMacSDL::kIssuedBy);
             // rfind with position 0 can match only at the start, so this is a prefix test.
             EXPECT_EQ(by.rfind("Issued by:   ", 0), 0u) << by;
             // The issuer must not repeat the subject: this certificate is signed by the test CA,
             // not by itself.
             EXPECT_NE(by, "Issued by:   localhost");
             // A comma or slash would mean that more of the issuer's name than the common name had
             // been taken.
             EXPECT_EQ(by.find_first_of(",/"), std::string::npos) << by;
         }},
        {"subject without a common name: the label alone",
         [] { return printed(make("viewer-nocn", "", true).cert.get()); },
         [](const std::string& text, const std::vector<CertificateRow>& rows) {
             const CertificateRow* subject = find(rows, "Subject");
             ASSERT_NE(subject, nullptr);
             EXPECT_EQ(subject->value.find("CN="), std::string::npos);
             // Without a common name the three blanks after the label are absent too.
             EXPECT_EQ(summaryOf(text, CertificateDlgMacSDL::kIssuedTo), "Issued to:");
         }},
        {"a multi-line dump is one value, one line per dump line, without indentation",
         [] { return printed(make("viewer-dump", "dump.example", true).cert.get()); },
         [](const std::string&, const std::vector<CertificateRow>& rows) {
             const CertificateRow* signature = find(rows, "Signature Value");
             ASSERT_NE(signature, nullptr);
             const std::string& v = signature->value;
             // Makes sure the value really spans several lines; otherwise the loop below would
             // prove nothing about joining them.
             ASSERT_NE(v.find('\n'), std::string::npos) << v;
             EXPECT_NE(v[0], '\n');
             EXPECT_NE(v.back(), '\n');
             size_t start = 0;
             // Walks the value line by line. The last line has no line end, so its end becomes the
             // size, and start then passes the size and stops the loop.
             while (start < v.size()) {
                 size_t end = v.find('\n', start);
                 if (end == std::string::npos) end = v.size();
                 const std::string line = v.substr(start, end - start);
                 // Blanks are not in the permitted set, so left-over indentation fails here as
                 // well as foreign text.
                 EXPECT_EQ(line.find_first_not_of("0123456789abcdef:"), std::string::npos) << line;
                 start = end + 1;
             }
         }},
        {"Validity is an empty row followed by Not Before and Not After rows",
         [] { return printed(zvtest::CertFixtures::instance().expired().cert.get()); },
         [](const std::string& text, const std::vector<CertificateRow>& rows) {
             const size_t validity = indexOf(rows, "Validity");
             // Covers both following rows, so the accesses at +1 and +2 stay in range.
             ASSERT_LT(validity + 2, rows.size());
             EXPECT_EQ(rows[validity].value, "");
             EXPECT_EQ(rows[validity + 1].name, "Not Before");
             EXPECT_EQ(rows[validity + 2].name, "Not After");
             EXPECT_NE(rows[validity + 2].value.find("GMT"), std::string::npos);
             // The summary must repeat the row's value unchanged after the label and three blanks.
             EXPECT_EQ(summaryOf(text, CertificateDlgMacSDL::kValidTo),
                       "Valid to:   " + rows[validity + 2].value);
             EXPECT_EQ(summaryOf(text, CertificateDlgMacSDL::kValidFrom),
                       "Valid from:   " + rows[validity + 1].value);
         }},
        {"a continuation line before the first field is dropped",
         [] {
             return "  stray words before any field\n" +
                    printed(zvtest::CertFixtures::instance().otherName().cert.get());
         },
         [](const std::string&, const std::vector<CertificateRow>& rows) {
             ASSERT_FALSE(rows.empty());
             // The stray line makes no row of its own: the first row is the certificate's heading.
             EXPECT_EQ(rows[0].name, "Certificate");
             for (const CertificateRow& row : rows) {
                 EXPECT_EQ(row.name.find("stray"), std::string::npos);
                 EXPECT_EQ(row.value.find("stray"), std::string::npos);
             }
         }},
        {"the transport's error lines come first as rows of their own",
         [] {
             return "Certificate verification error 10: certificate has expired\n\n" +
                    printed(zvtest::CertFixtures::instance().expired().cert.get());
         },
         [](const std::string&, const std::vector<CertificateRow>& rows) {
             ASSERT_FALSE(rows.empty());
             // The split falls at the colon that is followed by a blank, which leaves the number
             // 10 in the name.
             EXPECT_EQ(rows[0].name, "Certificate verification error 10");
             EXPECT_EQ(rows[0].value, "certificate has expired");
             EXPECT_EQ(rows[1].name, "Certificate");
         }},
    };
    for (const PrintedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text();
        // An empty text means that printing failed, so the test stops before a check could
        // mislead.
        ASSERT_FALSE(text.empty());
        c.check(text, CertificateRows::parse(text));
    }
}

struct LineCase {
    const char* name;
    std::string text;
    std::vector<CertificateRow> rows;
};

TEST(ParseCertificateText, LineRules) {
    // Long enough to be read in several pieces; the expected row shows that they are joined
    // without a line end between them.
    const std::string longValue(1500, 'x');
    // Each case isolates one rule. In "A: 1\n\n  2\n\n\n" the inner blank line stays, the
    // indentation before 2 goes and the line ends at the close are cut, which gives "1\n\n2".
    const LineCase cases[] = {
        {"name and value are trimmed at the separator",
         "Serial Number  : \t 42\n",
         {{"Serial Number", "42"}}},
        {"a value on the next line loses the leading line end",
         "Serial Number:\n    01:02\n",
         {{"Serial Number", "01:02"}}},
        {"a colon not followed by a blank continues the last value",
         "Name: a\nURL:http://x\n",
         {{"Name", "a\nURL:http://x"}}},
        {"a lower-case start continues the last value", "Key: a\npub: b\n", {{"Key", "a\npub: b"}}},
        {"a colon first is not a field", "Key: a\n: b\n", {{"Key", "a\n: b"}}},
        {"Validity anywhere in a line without a colon",
         "  Validity\n  Not Before: x\n",
         {{"Validity", ""}, {"Not Before", "x"}}},
        {"a last line without a line end loses its trailing blanks",
         "A: 1\nB: 2 \t ",
         {{"A", "1"}, {"B", "2"}}},
        {"a last line of blanks ends the text", "A: 1\n   ", {{"A", "1"}}},
        {"blank lines inside a value stay, trailing ones go", "A: 1\n\n  2\n\n\n", {{"A", "1\n\n2"}}},
        {"a value that is only a line end becomes empty", "A:\nB: 2\n", {{"A", ""}, {"B", "2"}}},
        {"a line longer than a piece goes in pieces", "A: " + longValue + "\n", {{"A", longValue}}},
        {"no text, no rows", "", {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CertificateRow> rows = CertificateRows::parse(c.text);
        // Equal sizes are asserted first because the loop indexes both vectors with the same i.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, c.rows[i].name) << i;
            EXPECT_EQ(rows[i].value, c.rows[i].value) << i;
        }
    }
}

// The name runs from after "CN=" to the next comma, slash or end, so "/C=DE/CN=host/O=x" gives
// "host". An empty name after "CN=" still counts as found, unlike a value with no "CN=" at all.
TEST(ExtractCommonName, UpToCommaSlashOrEnd) {
    const struct {
        const char* value;
        bool found;
        const char* name;
    } cases[] = {
        {"C=DE, O=Zentrova, CN=host.example", true, "host.example"},
        {"CN=host.example, O=Zentrova", true, "host.example"},
        {"/C=DE/CN=host/O=x", true, "host"},
        {"O=Zentrova", false, ""},
        {"CN=", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string name;
        EXPECT_EQ(CertificateRows::extractCommonName(c.value, name), c.found);
        // The name is compared only on success; its content after a failure is left open.
        if (c.found) {
            EXPECT_EQ(name, c.name);
        }
    }
}

TEST(CertificateViewer, TableAndDetailTexts) {
    FILE* stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // Gives three rows, the first two with empty values. The date's own colons are followed by
    // digits, not blanks, so they don't split it.
    const std::string text = "Certificate:\n    Validity\n        Not Before: Jan  1 00:00:00 2026 GMT\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    CertificateDlgMacSDL viewer;
    viewer.build(nullptr, stream);
    ASSERT_EQ(viewer.numberOfRows(), 3u);
    EXPECT_EQ(viewer.objectValue("Field", 1), "Validity");
    EXPECT_EQ(viewer.objectValue("Value", 1), " ");  // an empty value shows as one blank
    EXPECT_EQ(viewer.objectValue("Value", 2), "Jan  1 00:00:00 2026 GMT");
    // A row past the end shows one blank, the same as an empty value.
    EXPECT_EQ(viewer.objectValue("Value", 9), " ");
    EXPECT_EQ(viewer.selectedRowValue(2), "Jan  1 00:00:00 2026 GMT");
    EXPECT_EQ(viewer.selectedRowValue(-1), "");  // no selection empties the detail
    // The text has no Subject row, so only the label remains.
    EXPECT_EQ(viewer.summaryLine(CertificateDlgMacSDL::kIssuedTo), "Issued to:");
    EXPECT_EQ(viewer.summaryLine(CertificateDlgMacSDL::kValidFrom), "Valid from:   Jan  1 00:00:00 2026 GMT");
    // Closing empties the table as well as ending the window. The stream still belongs to the
    // caller, who closes it below.
    viewer.close();
    EXPECT_EQ(viewer.numberOfRows(), 0u);
    EXPECT_FALSE(viewer.isWindowOpen());
    std::fclose(stream);

    // Without a text: the labels alone and an empty table.
    CertificateDlgMacSDL empty;
    empty.build(nullptr, nullptr);
    EXPECT_EQ(empty.numberOfRows(), 0u);
    EXPECT_EQ(empty.summaryLine(CertificateDlgMacSDL::kValidTo), "Valid to:");
    EXPECT_EQ(empty.objectValue("Field", 0), " ");
}

}  // namespace
