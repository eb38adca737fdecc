/*
 * Checks a printf-like formatter for wide text through its entry points: string results, a fixed
 * buffer, narrow text conversion and the parser for a single directive. The main test is a table
 * of format, arguments and expected text, which also fixes what happens when arguments are missing
 * or of the wrong kind. Failures in the buffer functions show as -1, while the string form keeps
 * the directive it cannot fill.
 */
#include "WideFormat.h"

#include <gtest/gtest.h>

#include <vector>

using veltrane::FormatArg;
using veltrane::FormatArgs;
using veltrane::WideFormat;

namespace {

struct Case {
    const char* name;
    const wchar_t* format;
    std::vector<FormatArg> args;
    const wchar_t* expected;
};

TEST(WideFormat, FormatsTheFrameworkDialect) {
    // The typed pointer tells the argument that it is wide text; a bare nullptr would carry no
    // character type.
    const wchar_t* wideNull = nullptr;
    // A directive that cannot be filled stays in the output as written. An unknown one also uses
    // up no argument: "%q %d" with 1 gives "%q 1". Integers are cut to 32 bits, so 0x100000005
    // prints as 5, and the conversion decides the sign, so -1 under %u is 4294967295.
    const Case cases[] = {
        {"plain text", L"abc", {}, L"abc"},
        {"signed", L"%d", {-491}, L"-491"},
        {"signed from unsigned bits", L"%d", {0xFFFFFFFFu}, L"-1"},
        {"unsigned", L"%u", {-1}, L"4294967295"},
        {"64-bit value keeps 32 bits", L"%d", {int64_t{0x100000005}}, L"5"},
        {"hex", L"0x%x", {0x80000080u}, L"0x80000080"},
        {"hex upper alternate", L"%#X", {255}, L"0XFF"},
        {"zero padded width", L"%02d:%02d", {7, 45}, L"07:45"},
        {"zero padded hex", L"  %04x ", {16}, L"  0010 "},
        {"left aligned", L"[%-4d]", {3}, L"[3   ]"},
        {"precision", L"%.3d", {5}, L"005"},
        {"plus flag", L"%+d", {5}, L"+5"},
        {"star width", L"[%*d]", {4, 7}, L"[   7]"},
        {"%s takes wide text", L"<%s>", {L"h\u00e9"}, L"<h\u00e9>"},
        {"%ls takes wide text", L"<%ls>", {L"wide"}, L"<wide>"},
        {"%hs takes narrow text", L"<%hs>", {"n\xc3\xa9"}, L"<n\u00e9>"},
        {"narrow text given to %s", L"<%s>", {"abc"}, L"<abc>"},
        {"invalid narrow byte", L"<%hs>", {"a\xff"}, L"<a\ufffd>"},
        {"string precision and width", L"[%5.2s]", {L"abcdef"}, L"[   ab]"},
        {"null text", L"%s", {wideNull}, L"(null)"},
        {"percent sign", L"100%%", {}, L"100%"},
        {"too few arguments", L"%d and %d and %s", {1}, L"1 and %d and %s"},
        {"no arguments at all", L"Situation %d occurred", {}, L"Situation %d occurred"},
        {"text for an integer", L"%d", {L"x"}, L"%d"},
        {"integer for a text", L"%s", {5}, L"%s"},
        {"unknown conversion", L"%q %d", {1}, L"%q 1"},
        {"trailing percent", L"abc%", {}, L"abc%"},
        {"character", L"%c", {L'Z'}, L"Z"},
        {"several",
         L"Situation %d occurred in Module 0x%x",
         {11113, 0x80000080u},
         L"Situation 11113 occurred in Module 0x80000080"},
    };
    for (const Case& c : cases) {
        FormatArgs args(c.args.data(), c.args.size());
        EXPECT_EQ(WideFormat::format(c.format, args), std::wstring(c.expected)) << c.name;
    }
}

TEST(WideFormat, FixedBufferReportsOverflow) {
    // Room for five characters and the terminator. 12345 fits exactly and returns its length, 5;
    // 123456 would need seven places and returns -1, with the buffer still terminated.
    wchar_t buf[6];
    EXPECT_EQ(WideFormat::format(buf, 6, L"%d", FormatArgs(veltrane::makeFormatArgs(12345))), 5);
    EXPECT_EQ(std::wstring(buf), L"12345");
    EXPECT_EQ(WideFormat::format(buf, 6, L"%d", FormatArgs(veltrane::makeFormatArgs(123456))), -1);
    EXPECT_EQ(std::wstring(buf), L"12345");
    EXPECT_EQ(WideFormat::print(L"%s=%d", L"a", 1), L"a=1");
}

TEST(WideFormat, ConvertNarrowRefusesInvalidOrOversizedText) {
    wchar_t buf[4];
    // The result counts wide characters, not bytes: C3 A9 is one character in UTF-8, so three
    // bytes give 2.
    EXPECT_EQ(WideFormat::convertNarrow("\xc3\xa9z", buf, 4), 2);
    EXPECT_EQ(std::wstring(buf), L"\u00e9z");
    // Four characters and the terminator need five places, one more than there are.
    EXPECT_EQ(WideFormat::convertNarrow("abcd", buf, 4), -1);
    // An invalid byte makes the whole conversion fail here, whereas %hs in a format puts U+FFFD in
    // its place.
    EXPECT_EQ(WideFormat::convertNarrow("a\xff", buf, 4), -1);
    EXPECT_EQ(WideFormat::convertNarrow(nullptr, buf, 4), -1);
}

TEST(WideFormat, ParseDirectiveReportsEveryPart) {
    WideFormat::Directive s;
    // The 0 after the minus is a flag, not the first digit of the width, which is 8. X is ordinary
    // text, and the returned pointer must stop on it.
    const wchar_t* f = L"%-08.3hsX";
    const wchar_t* end = WideFormat::parseDirective(f, s);
    EXPECT_EQ(*end, L'X');
    EXPECT_EQ(s.conversion, L's');
    EXPECT_EQ(s.modifier, L'h');
    EXPECT_TRUE(s.leftAlign);
    EXPECT_TRUE(s.zeroPad);
    EXPECT_EQ(s.width, 8);
    EXPECT_EQ(s.precision, 3);
    EXPECT_FALSE(s.plain());
    // Parses into the used object again: nothing of the first directive may linger, since plain()
    // was false for it. A length letter alone leaves a directive plain.
    WideFormat::parseDirective(L"%ls", s);
    EXPECT_TRUE(s.plain());
    EXPECT_EQ(s.lengthLetters, 1);
}

}  // namespace
