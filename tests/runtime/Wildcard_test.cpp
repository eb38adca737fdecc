/*
 * Holds UTL_String's wildcard match against fixed answers and against a small recursive matcher
 * written here. The table checks both matchers, so the reference is itself tested before the
 * exhaustive comparison relies on it. Longer inputs, where plain backtracking could take far too
 * long, are checked against known answers only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UTL_String.h"

namespace {

// Plain backtracking, the long-standing definition of the match.
bool referenceMatch(const char* t, const char* p) {
    // The text drives the loop. If the pattern ends first, *p is 0, which differs from the current
    // text byte, so the comparison at the end of the body returns false.
    for (; *t; ++t, ++p) {
        if (*p == '?') continue;
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            // Tries the rest of the pattern at each remaining position, the empty tail included.
            // For "abcabd" and "*abd" the rest "abd" fails at offsets 0 to 2 and matches at 3.
            for (;; ++t) {
                if (referenceMatch(t, p)) return true;
                if (!*t) return false;
            }
        }
        if (*p != *t) return false;
    }
    while (*p == '*') ++p;
    return *p == 0;
}

bool matches(const std::string& text, const std::string& pattern) {
    return UTL_String(text.c_str()).matchesWildcard(UTL_String(pattern.c_str()));
}

// Builds the strings in layers: [begin, end) holds those of the previous length, and each gets one
// more letter. Indexes are used because push_back may move the storage. "ab" up to 7 gives 255
// strings, "ab?*" up to 5 gives 1365.
void allStrings(const std::string& alphabet, size_t maxLength, std::vector<std::string>& out) {
    out.assign(1, "");
    for (size_t begin = 0, length = 1; length <= maxLength; ++length) {
        const size_t end = out.size();
        for (size_t i = begin; i < end; ++i)
            for (char c : alphabet) out.push_back(out[i] + c);
        begin = end;
    }
}

}  // namespace

TEST(Wildcard, Cases) {
    struct Case {
        const char* text;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"", "", true},
        {"a", "", false},
        {"", "*", true},
        {"", "**", true},
        {"", "?", false},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abbc", "a?c", false},
        {"host", "host*", true},  // the part before a trailing star alone
        {"hostname", "host*", true},
        {"hos", "host*", false},
        {"www.example.com", "*.example.com", true},
        {".example.com", "*.example.com", true},
        {"example.com", "*.example.com", false},
        {"a.b.example.com", "*.example.com", true},
        {"abcabd", "*abd", true},
        {"abcab", "*ab*d", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*pi*x", false},
        {"a*b", "a\\*b", false},  // no escapes
        {"a?b", "a?b", true},
        {"xyz", "?*?", true},
        {"x", "?*?", false},
        {"\xC3\xA9", "?", false},  // bytes, not characters
        {"\xC3\xA9", "??", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches(c.text, c.pattern), c.expected) << '"' << c.text << "\" ~ \"" << c.pattern << '"';
        EXPECT_EQ(referenceMatch(c.text, c.pattern), c.expected)
            << "reference: " << c.text << " " << c.pattern;
    }
}

TEST(Wildcard, WideStringsMatchThroughTheirNarrowForm) {
    // The star covers the accented letter, however many bytes its narrow form takes.
    EXPECT_TRUE(UTL_String(L"caf\u00E9.example").matchesWildcard(UTL_String("caf*.example")));
    EXPECT_TRUE(UTL_String("node7").matchesWildcard(UTL_String(L"node?")));
}

// Every text over {a,b} up to 7 characters against every pattern over
// {a,b,?,*} up to 5 characters answers as plain backtracking does.
TEST(Wildcard, AgreesWithBacktrackingOnAllSmallInputs) {
    std::vector<std::string> texts, patterns;
    allStrings("ab", 7, texts);
    allStrings("ab?*", 5, patterns);
    size_t mismatches = 0;
    for (const std::string& p : patterns) {
        const UTL_String pattern(p.c_str());
        for (const std::string& t : texts) {
            const bool got = UTL_String(t.c_str()).matchesWildcard(pattern);
            // The count rises only on a disagreement, and it keeps rising after the tenth, so the
            // output stays short while the final check still sees the full number.
            if (got != referenceMatch(t.c_str(), p.c_str()) && ++mismatches <= 10)
                ADD_FAILURE() << '"' << t << "\" ~ \"" << p << '"';
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

// Star-separated segments longer than one machine word of the bit-parallel search.
TEST(Wildcard, LongSegments) {
    const std::string piece(70, 'a');
    // The middle segment is 70 + 1 + 1 = 72 bytes, more than 64 bits can track at once.
    const std::string pattern = "*" + piece + "?b*";
    EXPECT_TRUE(matches(std::string(5, 'x') + piece + "cb" + "tail", pattern));
    // Only 71 bytes of text for a segment that needs 72.
    EXPECT_FALSE(matches(std::string(69, 'a') + "cb", pattern));
    // The match has to start at offset 130, so that 70 letters remain before the "c" that the
    // question mark takes.
    EXPECT_TRUE(matches(std::string(200, 'a') + "cb", pattern));
    const std::string questions(130, '?');
    EXPECT_TRUE(matches("z" + std::string(130, 'q') + "z", "*z" + questions + "z*"));
    // One byte fewer between the two z's than there are question marks.
    EXPECT_FALSE(matches("z" + std::string(129, 'q') + "z", "*z" + questions + "z*"));
}

// Patterns that send backtracking into exponential work answer at once.
TEST(Wildcard, HostilePatternsAnswer) {
    const std::string text(5000, 'a');
    EXPECT_FALSE(matches(text, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_TRUE(matches(text + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    std::string many;
    for (int i = 0; i < 500; ++i) many += "*a";
    EXPECT_FALSE(matches(text, many + "*b"));
    // 500 letters are needed in order and the text has 5000; the last star takes the rest.
    EXPECT_TRUE(matches(text, many + "*"));
    EXPECT_FALSE(matches(text, "*" + std::string(40, '?') + "b*"));
}
