/*
 * Checks the two converters between wide text and UTF-8 against exact values, including malformed
 * input. Both helpers call a converter twice, first with a null output to get the length and then
 * with a buffer of that size plus one guard element, and both calls must agree.
 */
#include "TextConverters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Values are copied one by one into wchar_t, so lone surrogates reach the converter unchanged;
// 0x1F600 needs a 32-bit wchar_t. The text is passed as a C string, so a case cannot contain a 0.
std::vector<uint8_t> toUtf8(const std::u32string& in) {
    std::wstring w(in.begin(), in.end());
    size_t n = utf32ToUtf8(w.c_str(), nullptr);
    std::vector<char> out(n + 1, 'X');  // one guard byte: no terminator may be written
    EXPECT_EQ(utf32ToUtf8(w.c_str(), out.data()), n);
    EXPECT_EQ(out[n], 'X');
    return std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(n));
}

std::u32string toUtf32(const std::vector<uint8_t>& in) {
    std::string s(in.begin(), in.end());
    size_t n = utf8ToUtf32(s.c_str(), nullptr);
    std::vector<wchar_t> out(n + 1, L'X');
    EXPECT_EQ(utf8ToUtf32(s.c_str(), out.data()), n);
    EXPECT_EQ(out[n], L'X');
    return std::u32string(out.begin(), out.begin() + static_cast<long>(n));
}

// The field in holds the wide side in both tests: the input when encoding, the expected result
// when decoding.
struct WideCase {
    const char* name;
    std::u32string in;
    std::vector<uint8_t> bytes;
};

// The pair 0xD83D, 0xDE00 stands for 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, so it must give the
// same four bytes as the plain value.
TEST(Utf32ToUtf8, EncodesByteForByte) {
    const WideCase cases[] = {
        {"ascii", U"Az", {0x41, 0x7A}},
        {"e acute", {0xE9}, {0xC3, 0xA9}},
        {"euro", {0x20AC}, {0xE2, 0x82, 0xAC}},
        {"surrogate pair", {0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}},
        {"plain astral", {0x1F600}, {0xF0, 0x9F, 0x98, 0x80}},
        {"last two-byte", {0x7FF}, {0xDF, 0xBF}},
        {"first three-byte", {0x800}, {0xE0, 0xA0, 0x80}},
        // A lone surrogate must not leave a 0 byte that cuts the text.
        {"lone low", {0xDC00}, {0xEF, 0xBF, 0xBD}},
        {"lone low between", {'a', 0xDC00, 'b'}, {'a', 0xEF, 0xBF, 0xBD, 'b'}},
        {"lone high then char", {0xD800, 'a'}, {0xEF, 0xBF, 0xBD, 'a'}},
        {"lone high at end", {'a', 0xD83D}, {'a', 0xEF, 0xBF, 0xBD}},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, {0xEF, 0xBF, 0xBD, 0xF0, 0x9F, 0x98, 0x80}},
        {"empty", U"", {}},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toUtf8(c.in), c.bytes);
    }
}

// The decoder does not reject malformed bytes. 0xA9 alone gives its low 6 bits, 0x29, and a cut
// 0xC3 gives its low 5 bits, 0x03. F7 BF BF BF adds up to 0x1FFFFF, which is above the limit and
// is left out.
TEST(Utf8ToUtf32, DecodesAsTheLoopDefines) {
    const WideCase cases[] = {
        {"e acute", {0xE9}, {0xC3, 0xA9}},
        {"euro", {0x20AC}, {0xE2, 0x82, 0xAC}},
        {"astral", {0x1F600}, {0xF0, 0x9F, 0x98, 0x80}},
        {"ascii", U"ok", {'o', 'k'}},
        // A continuation byte at the start adds its 6 bits to 0.
        {"lone continuation", {0x29}, {0xA9}},
        {"lone continuation then ascii", {0x29, 'a'}, {0xA9, 'a'}},
        // A cut sequence still emits what it has.
        {"cut lead", {0x03, 'x'}, {0xC3, 'x'}},
        // Beyond U+10FFFF nothing is emitted, and a long run never wraps back into range.
        {"too large", {}, {0xF7, 0xBF, 0xBF, 0xBF}},
        {"endless continuation", {}, {0xF4, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toUtf32(c.bytes), c.in);
    }
}

TEST(TextConverters, AbsentTextCountsNothing) {
    EXPECT_EQ(utf32ToUtf8(nullptr, nullptr), 0u);
    EXPECT_EQ(utf8ToUtf32(nullptr, nullptr), 0u);
}

}  // namespace
