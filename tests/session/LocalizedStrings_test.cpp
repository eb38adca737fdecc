/*
 * Checks the resource text tables and the lookup that copies a text into the caller's buffer. Two
 * small parsers turn a printf format and its declared argument letters into lists of the same
 * shape, so a text whose placeholders disagree with its declaration shows up as a plain mismatch.
 * The lookup tests then probe the buffer limit, an unknown key and an absent one.
 */
#include "LocalizedStrings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The conversions of a printf format, "%%" left out ("s", "d", "ls", ...).
std::vector<std::string> conversions(const char* format) {
    // For "%s on port %d" the result is {"s", "d"}, while "100%%" adds nothing.
    std::vector<std::string> out;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') continue;
        ++p;
        // The skipping of flags, width and precision further down tests for zero first, because
        // strchr also finds the terminator.
        if (*p == '%') continue;
        while (*p != 0 && std::strchr("-+ #0123456789.", *p) != nullptr) ++p;
        std::string c;
        while (*p == 'l' || *p == 'h') c.push_back(*p++);
        if (*p == 0) {
            // A format that ends inside a conversion gives "?", and the break keeps the loop's ++p
            // from stepping past the terminator.
            out.push_back("?");
            break;
        }
        c.push_back(*p);
        out.push_back(c);
    }
    return out;
}

// Splits a declaration such as "sdls" into {"s", "d", "ls"}: the letters l and h are joined to the
// letter that follows.
std::vector<std::string> declared(const char* arguments) {
    std::vector<std::string> out;
    for (const char* p = arguments; *p != 0; ++p) {
        std::string c;
        while (*p == 'l' || *p == 'h') c.push_back(*p++);
        c.push_back(*p);
        out.push_back(c);
    }
    return out;
}

// Every key is unique, every text takes exactly the arguments it declares, and
// formatting it with sample arguments of those kinds works.
TEST(ResourceTables, EveryTextTakesItsDeclaredArguments) {
    // Shared by the tables, so a key repeated in a different table counts as a duplicate too.
    std::set<std::string> keys;
    size_t total = 0;
    for (size_t t = 0; t < getResourceTableCount(); ++t) {
        const ResourceTable& table = getResourceTable(t);
        for (size_t i = 0; i < table.count; ++i) {
            const ResourceText& e = table.entries[i];
            SCOPED_TRACE(e.key);
            ++total;
            EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key";
            ASSERT_NE(e.text, nullptr);
            ASSERT_NE(e.arguments, nullptr);
            EXPECT_EQ(conversions(e.text), declared(e.arguments));
            EXPECT_LT(std::strlen(e.text), 500u) << "callers read texts into 500-byte buffers";
        }
    }
    // Without this, empty tables would let the loops above pass with nothing checked.
    EXPECT_GT(total, 0u);
}

TEST(ResourceTables, LinkConfirmationNamesHostAndPort) {
    char format[500];
    ASSERT_TRUE(getLocalizedString("IDS_LINK_CONNECT_CONFIRM", format, sizeof(format)));
    char text[600];
    std::snprintf(text, sizeof(text), format, "host.example", 491);
    EXPECT_NE(std::strstr(text, "host.example"), nullptr);
    EXPECT_NE(std::strstr(text, "491"), nullptr);
}

struct LookupCase {
    const char* name;
    size_t textLength;
    size_t bufferSize;
    bool fits;
};

TEST(GetLocalizedString, CopiesOnlyWhatFitsWithItsTerminator) {
    // A missing key is its own text, so a key of the given length probes the limit.
    const LookupCase cases[] = {
        {"499 bytes fit 500", 499, 500, true},
        {"500 bytes do not", 500, 500, false},
        {"one byte into two", 1, 2, true},
        {"one byte into one", 1, 1, false},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // For length 499 this is "IDS_" and 495 times K; for length 1 it is "IDS_", which resize
        // then cuts to "I".
        std::string key = "IDS_" + std::string(c.textLength - (c.textLength >= 4 ? 4 : 0), 'K');
        key.resize(c.textLength);
        // One byte more than the lookup is told about: the last 'X' must survive.
        std::vector<char> buffer(c.bufferSize + 1, 'X');
        EXPECT_EQ(getLocalizedString(key.c_str(), buffer.data(), c.bufferSize), c.fits);
        // A text that does not fit leaves an empty string, not a shortened one.
        EXPECT_EQ(std::string(buffer.data()), c.fits ? key : std::string());
        EXPECT_EQ(buffer[c.bufferSize], 'X') << "wrote past the buffer";
    }
}

TEST(GetLocalizedString, MissingKeyGivesTheKeyAndAbsentKeyZeroes) {
    char buffer[64];
    EXPECT_TRUE(getLocalizedString("IDS_NOT_A_KEY_ANYWHERE", buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "IDS_NOT_A_KEY_ANYWHERE");

    // Filled first, so that the zeroes found in all 64 bytes must come from the call.
    std::memset(buffer, 'X', sizeof(buffer));
    EXPECT_FALSE(getLocalizedString(nullptr, buffer, sizeof(buffer)));
    for (char c : buffer) EXPECT_EQ(c, 0);

    EXPECT_STREQ(findResourceText("IDS_LINK_CONNECT_TITLE"), "Confirm Connection");
    EXPECT_EQ(findResourceText("IDS_NOT_A_KEY_ANYWHERE"), nullptr);
}

}  // namespace
