/*
 * Checks the string classes through their public calls, many of them with tables of inputs and
 * expected answers. A UTL_String has a primary text that is narrow (UTF-8) or wide; the other form
 * is converted on request, cached, and can fail with a UTL_Exception code. Later tests drive the
 * tokenizer, the strict decoder and bounded encoder of UTF8String, and the helpers wrapIntoRange
 * and trimText. The tests share no state, so their order does not matter.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "UTF8String.h"
#include "UTL_String.h"
#include "UTL_StringTokenizer.h"

namespace {

// Turns the outcome of f into a number: the code of the UTL_Exception it raised, or 0 when it
// returned normally. Other exception types pass through. The parameter is a plain function
// pointer, so a lambda given here cannot capture.
int codeOf(void (*f)()) {
    try {
        f();
    } catch (const UTL_Exception& e) {
        return e.getCode();
    }
    return 0;
}

// Lets malformed UTF-8 be written as byte values; the unsigned elements allow 0x80 and above
// without a narrowing error.
std::string bytes(std::initializer_list<unsigned> list) {
    std::string s;
    for (unsigned b : list) s.push_back(static_cast<char>(b));
    return s;
}

}  // namespace

TEST(UTL_String, EmptyFormsAndKinds) {
    UTL_String empty;
    EXPECT_EQ(empty.getKind(), UTL_String::kNarrow);
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_STREQ(empty.getChars(), "");
    EXPECT_STREQ(empty.getWideChars(), L"");

    // The casts pick the constructor, since a bare nullptr would fit either pointer type. A null
    // pointer makes an empty string whose kind still follows the pointer's type.
    EXPECT_EQ(UTL_String(static_cast<const char*>(nullptr)).getKind(), UTL_String::kNarrow);
    EXPECT_EQ(UTL_String(static_cast<const wchar_t*>(nullptr)).getKind(), UTL_String::kWide);
    EXPECT_EQ(UTL_String(L"").getKind(), UTL_String::kWide);
    EXPECT_EQ(UTL_String(L"").length(), 0u);
    EXPECT_STREQ(UTL_String(L"").getChars(), "");

    UTL_String s("abc");
    s.clear();
    EXPECT_EQ(s.getKind(), UTL_String::kNarrow);
    EXPECT_TRUE(s.isEmpty());
}

TEST(UTL_String, ConstructorsFromNumbersAndFormats) {
    EXPECT_STREQ(UTL_String(-42).getChars(), "-42");
    // Length 1 proves that the literal 0 was taken as a number, giving "0", and not as a null
    // pointer, which would give an empty string.
    EXPECT_EQ(UTL_String(0).length(), 1u);

    // The first argument is the buffer size in characters, terminator included: 4 leaves room for
    // three, so "abcdef" ends as "abc". The wide form counts wchar_t units by the same rule.
    UTL_String narrow(16, "%d-%s", 5, "x");
    EXPECT_EQ(narrow.getKind(), UTL_String::kNarrow);
    EXPECT_STREQ(narrow.getChars(), "5-x");
    EXPECT_STREQ(UTL_String(4, "%s", "abcdef").getChars(), "abc");  // cut to the buffer

    UTL_String wide(8, L"%ls:%d", L"ab", 3);
    EXPECT_EQ(wide.getKind(), UTL_String::kWide);
    EXPECT_STREQ(wide.getWideChars(), L"ab:3");
    EXPECT_EQ(wide.length(), 4u);
    EXPECT_STREQ(UTL_String(4, L"%ls", L"abcdef").getWideChars(), L"abc");
}

TEST(UTL_String, ResourceConstructorFailures) {
    // A null handle and a zero size both raise 2. dlopen(nullptr) gives a real handle for the
    // running program, so the second case reaches the function lookup and raises 7. The third has
    // the same handle but size 0 and gets 2, so the size check wins over the lookup.
    EXPECT_EQ(codeOf([] { UTL_String s(nullptr, 1, 10); }), 2);
    EXPECT_EQ(codeOf([] {
                  void* self = dlopen(nullptr, RTLD_NOW);
                  UTL_String s(self, 1, 10);
              }),
              7);  // no "ZELoadStringW" in this program
    EXPECT_EQ(codeOf([] {
                  void* self = dlopen(nullptr, RTLD_NOW);
                  UTL_String s(self, 1, 0);
              }),
              2);
}

TEST(UTL_String, ViewsConvertAnyUTF8AndCache) {
    // The five characters take 1, 2, 3, 4 and 1 bytes, so the narrow length is 11 while the wide
    // length is 5. That 5 relies on a 32-bit wchar_t; with 16 bits the emoji would need two units.
    const char* narrowText = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
    const wchar_t* wideText = L"a\u00E9\u20AC\U0001F600z";

    UTL_String narrow(narrowText);
    EXPECT_EQ(narrow.length(), std::strlen(narrowText));
    const wchar_t* w = narrow.getWideChars();
    EXPECT_STREQ(w, wideText);
    EXPECT_EQ(narrow.getWideChars(), w);  // cached

    UTL_String wide(wideText);
    EXPECT_EQ(wide.length(), 5u);
    const char* n = wide.getChars();
    EXPECT_STREQ(n, narrowText);
    EXPECT_EQ(wide.getChars(), n);

    // The cache is not copied but is remade the same.
    UTL_String copy(wide);
    EXPECT_STREQ(copy.getChars(), narrowText);
}

TEST(UTL_String, ConversionFailuresRaiseTheirCodes) {
    // 0xC3 announces a two-byte sequence but 0x28 is no continuation byte. Narrow to wide fails
    // with 1, wide to narrow with 13.
    EXPECT_EQ(codeOf([] { UTL_String("\xC3\x28").getWideChars(); }), 1);
    EXPECT_EQ(codeOf([] { UTL_String("ok\xFF").getWideChars(); }), 1);
    EXPECT_EQ(codeOf([] {
                  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
                  UTL_String(lone).getChars();
              }),
              13);
    EXPECT_EQ(codeOf([] {
                  const wchar_t big[] = {static_cast<wchar_t>(0x110000), 0};
                  UTL_String(big).getChars();
              }),
              13);

    // A failed view leaves the primary text usable.
    UTL_String bad("x\xC3\x28");
    EXPECT_THROW(bad.getWideChars(), UTL_Exception);
    EXPECT_STREQ(bad.getChars(), "x\xC3\x28");
    EXPECT_EQ(bad.length(), 3u);
}

TEST(UTL_String, EqualityAndOrderAcrossKinds) {
    struct Case {
        UTL_String a, b;
        bool equal;
    };
    const Case cases[] = {
        {UTL_String("abc"), UTL_String(L"abc"), true},
        {UTL_String(""), UTL_String(L""), true},
        {UTL_String("abc"), UTL_String("abd"), false},
        {UTL_String("ab"), UTL_String("abc"), false},
        {UTL_String("\xC3\xA9t\xC3\xA9"), UTL_String(L"\u00E9t\u00E9"), true},
        {UTL_String(L"\U0001F600"), UTL_String("\xF0\x9F\x98\x80"), true},
        {UTL_String(L"\u00E9"), UTL_String("e"), false},
        {UTL_String("a"), UTL_String(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.getChars());
        EXPECT_EQ(c.a.equals(c.b), c.equal);
        EXPECT_EQ(c.b.equals(c.a), c.equal);
    }

    // The order is the same whichever form compares (code point order).
    const UTL_String order[] = {UTL_String("A"),       UTL_String(L"Z"),           UTL_String("a"),
                                UTL_String(L"\u00E9"), UTL_String("\xE2\x82\xAC"), UTL_String(L"\U0001F600")};
    // All 36 pairs are tried, so a string must also not be less than itself. UTF-8 sorts in code
    // point order when its bytes compare as unsigned: the lead bytes here run 0x41, 0x5A, 0x61,
    // 0xC3, 0xE2, 0xF0. A signed comparison would put 0xC3 before 0x41.
    for (size_t i = 0; i < 6; ++i) {
        for (size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(order[i] < order[j], i < j) << i << " " << j;
        }
    }
}

TEST(UTL_String, ConcatenationKeepsTheLeftKind) {
    UTL_String narrow("ab");
    UTL_String wide(L"\u00E9");
    // The right operand is converted to the left one's kind, so one wide character becomes two
    // bytes: 2 + 2 = 4.
    UTL_String nw = narrow + wide;
    EXPECT_EQ(nw.getKind(), UTL_String::kNarrow);
    EXPECT_STREQ(nw.getChars(), "ab\xC3\xA9");
    EXPECT_EQ(nw.length(), 4u);

    UTL_String wn = wide + narrow;
    EXPECT_EQ(wn.getKind(), UTL_String::kWide);
    EXPECT_STREQ(wn.getWideChars(), L"\u00E9ab");

    EXPECT_STREQ(("x" + narrow).getChars(), "xab");
    EXPECT_STREQ((L"y" + narrow).getWideChars(), L"yab");
    EXPECT_EQ((L"y" + narrow).getKind(), UTL_String::kWide);
    EXPECT_STREQ((narrow + UTL_String()).getChars(), "ab");

    UTL_String acc;
    acc += UTL_String(L"w");
    acc += "x";
    // Source and target are one object, so the append has to survive its own buffer growing: "wx"
    // becomes "wxwx".
    acc += acc;
    EXPECT_STREQ(acc.getChars(), "wxwx");
}

TEST(UTL_String, AssignmentTakesKindAndText) {
    UTL_String target("long narrow text");
    const char* before = target.getChars();
    // Being const, the source can be copied but not moved from, so the pointer check below really
    // tests copy assignment into existing room.
    const UTL_String shorter("short");
    target = shorter;
    EXPECT_EQ(target.getChars(), before);  // buffer reused
    EXPECT_STREQ(target.getChars(), "short");
    EXPECT_EQ(target.length(), 5u);

    target.getWideChars();
    target = UTL_String(L"wide");
    EXPECT_EQ(target.getKind(), UTL_String::kWide);
    EXPECT_STREQ(target.getChars(), "wide");

    // Assigning empty text leaves the target narrow even from a wide source, unlike construction,
    // where UTL_String(L"") stays wide.
    const UTL_String emptyWide(L"");
    target = emptyWide;
    EXPECT_EQ(target.getKind(), UTL_String::kNarrow);
    EXPECT_EQ(target.length(), 0u);
    target = UTL_String(L"x");
    target = UTL_String(L"");  // moved in: the same rule
    EXPECT_EQ(target.getKind(), UTL_String::kNarrow);

    UTL_String self("same");
    const UTL_String& alias = self;
    self = alias;
    EXPECT_STREQ(self.getChars(), "same");
}

TEST(UTL_String, Substrings) {
    // n is the most characters to take. A count past the end is cut (1, 100 gives "bc"), and a
    // start at or past the end gives an empty string.
    struct Case {
        const char* text;
        uint64_t pos, n;
        const char* expected;
    } cases[] = {
        {"abc", 5, 2, ""}, {"abc", 1, 100, "bc"}, {"abc", 0, 3, "abc"},
        {"abc", 3, 1, ""}, {"abc", 1, 1, "b"},    {"abc", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.pos) + " " + std::to_string(c.n));
        EXPECT_STREQ(UTL_String(c.text).substring(c.pos, c.n).getChars(), c.expected);
        const UTL_String wide(UTL_String(c.text).getWideChars());
        EXPECT_STREQ(wide.substring(c.pos, c.n).getChars(), c.expected);
    }
    EXPECT_EQ(UTL_String("abc").substring(5, 2).getKind(), UTL_String::kNarrow);
}

TEST(UTL_String, PrefixSuffixAndRegions) {
    const UTL_String hello("hello");
    EXPECT_TRUE(hello.startsWith("he"));
    EXPECT_TRUE(hello.startsWith(""));
    EXPECT_FALSE(hello.startsWith("hello!"));
    EXPECT_TRUE(UTL_String(L"hello").startsWith("hel"));
    EXPECT_TRUE(hello.endsWith(L"llo"));
    EXPECT_FALSE(hello.endsWith("xhello"));
    EXPECT_FALSE(hello.endsWith("l"));

    // With n 0 the whole texts are compared, so "hello" and "help" differ; with n 3 the shared
    // "hel" is enough. The offset applies to both texts: from 1, "hello" and "jello" agree.
    struct Case {
        const char* a;
        const char* b;
        uint64_t n, offset;
        bool expected;
    } cases[] = {
        {"hello", "hello", 0, 0, true}, {"hello", "help", 0, 0, false}, {"hello", "help", 3, 0, true},
        {"hello", "help", 4, 0, false}, {"hello", "jello", 4, 1, true}, {"hello", "help", 2, 3, true},
        {"ab", "abc", 5, 0, true},      {"hello", "hellx", 4, 0, true}, {"hello", "hellx", 5, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b + " " + std::to_string(c.n) + " " +
                     std::to_string(c.offset));
        EXPECT_EQ(UTL_String(c.a).regionEquals(UTL_String(c.b), c.n, c.offset), c.expected);
        EXPECT_EQ(UTL_String(c.a).regionEquals(c.b, c.n, c.offset), c.expected);
    }
}

TEST(UTL_String, Searches) {
    const UTL_String s("abcabc");
    const UTL_String w(L"abcabc");
    // from is the lowest index at which a match may start, for both methods. "bc" occurs at 1 and
    // 4, so lastIndexOf from 0 gives 4, both methods give 4 from 2, and from 5 both give -1.
    struct Case {
        const char* sub;
        uint64_t from;
        int64_t first, last;
    } cases[] = {
        {"bc", 0, 1, 4},        {"bc", 2, 4, 4},  {"bc", 5, -1, -1}, {"x", 0, -1, -1},
        {"abcabcd", 0, -1, -1}, {"abc", 0, 0, 3}, {"c", 6, -1, -1},  {"abc", 9, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sub) + " " + std::to_string(c.from));
        EXPECT_EQ(s.indexOf(UTL_String(c.sub), c.from), c.first);
        EXPECT_EQ(w.indexOf(UTL_String(c.sub), c.from), c.first);
        EXPECT_EQ(s.lastIndexOf(UTL_String(c.sub), c.from), c.last);
        EXPECT_EQ(w.lastIndexOf(UTL_String(c.sub), c.from), c.last);
    }
    EXPECT_EQ(s.indexOf('c', 3), 5);
    EXPECT_EQ(s.indexOf('z'), -1);
    EXPECT_EQ(s.indexOf(L'b', 2), 4);
    EXPECT_EQ(s.lastIndexOf('a'), 3);
    EXPECT_EQ(s.lastIndexOf('a', 4), -1);
    EXPECT_EQ(s.lastIndexOf(L'c', 2), 5);
    EXPECT_EQ(UTL_String().indexOf('a'), -1);
    EXPECT_EQ(UTL_String().lastIndexOf(L'a'), -1);
}

TEST(UTL_String, CaseNumbersAndTextEdits) {
    // The case methods work on narrow text and carry the two bytes of the accented letter through;
    // on a wide string both answer an empty string.
    EXPECT_STREQ(UTL_String("AbC1\xC3\xA9").toLowerCase().getChars(), "abc1\xC3\xA9");
    EXPECT_STREQ(UTL_String("AbC").toUpperCase().getChars(), "ABC");
    EXPECT_TRUE(UTL_String(L"ABC").toLowerCase().isEmpty());
    EXPECT_TRUE(UTL_String(L"abc").toUpperCase().isEmpty());
    EXPECT_EQ(UTL_String("42x").toInt(), 42);
    EXPECT_EQ(UTL_String(L"-7").toInt(), -7);
    EXPECT_EQ(UTL_String().toInt(), 0);

    // unquote drops one pair of quotes, so a lone quote, first and last character at once, stays.
    // trim strips spaces, tabs and line feeds but stops at a carriage return, which is why one row
    // ends as "ab c\r".
    struct Case {
        const char* text;
        const char* unquoted;
        const char* trimmed;
    } cases[] = {
        {"\"abc\"", "abc", "\"abc\""},
        {"\"", "\"", "\""},
        {"\"\"", "", "\"\""},
        {"\"abc", "\"abc", "\"abc"},
        {" \t\nab c\r \n", " \t\nab c\r \n", "ab c\r"},
        {" \t ", " \t ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_STREQ(UTL_String(c.text).unquote().getChars(), c.unquoted);
        EXPECT_STREQ(UTL_String(c.text).trim().getChars(), c.trimmed);
        EXPECT_STREQ(UTL_String(UTL_String(c.text).getWideChars()).trim().getChars(), c.trimmed);
    }

    // Delimiters are tried in listed order and the first one found makes the cut: with ";=" the
    // semicolon at index 3 gives "a=b", with "=;" index 1 gives "a". If none is found the whole
    // text comes back, but an empty set gives an empty string.
    struct Cut {
        const char* text;
        const char* delimiters;
        const char* expected;
    } cuts[] = {
        {"a=b;c", ";=", "a=b"},  // the set's order decides, not the position
        {"a=b;c", "=;", "a"},   {"abc", ";", "abc"}, {"abc", "", ""}, {";abc", ";", ""},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(std::string(c.text) + " " + c.delimiters);
        EXPECT_STREQ(UTL_String(c.text).beforeDelimiter(c.delimiters).getChars(), c.expected);
        EXPECT_STREQ(UTL_String(UTL_String(c.text).getWideChars()).beforeDelimiter(c.delimiters).getChars(),
                     c.expected);
    }

    EXPECT_STREQ(UTL_String("a\"b\\c").escape("\"\\").getChars(), "a\\\"b\\\\c");
    EXPECT_STREQ(UTL_String(L"a b").escape(" ").getWideChars(), L"a\\ b");
    EXPECT_STREQ(UTL_String("abc").escape("").getChars(), "abc");
}

TEST(UTL_String, HostNameIsCutAtTheFirstDot) {
    char name[257] = {};
    // One byte less than the zeroed buffer is offered, because gethostname may leave a cut name
    // without a terminator.
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    std::string expected(name);
    expected = expected.substr(0, expected.find('.'));
    EXPECT_STREQ(UTL_String::getHostName().getChars(), expected.c_str());
    UTL_String out("old");
    UTL_String::getHostName(out);
    EXPECT_STREQ(out.getChars(), expected.c_str());
}

TEST(UTL_StringTokenizer, SplitsAndKeepsQuotedSections) {
    // Each list ends with "", the answer once the text is used up. Runs of delimiters count as one
    // break. A quote that starts a token takes all up to the closing quote and drops both;
    // unclosed, it is an ordinary character. A quote that is itself a delimiter just splits.
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"one \"two words\" three", " ", {"one", "two words", "three", ""}},
        {"  a,,b ", " ,", {"a", "b", ""}},
        {"a\"b\"c", "\"", {"a", "b", "c", ""}},
        {"x=\"1 2\"", " ", {"x=\"1 2\"", ""}},  // quotes inside a token stay
        {"\"open only", " ", {"\"open", "only", ""}},
        {"", " ", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (bool wide : {false, true}) {
            UTL_String text(c.text);
            UTL_StringTokenizer tokenizer(wide ? UTL_String(text.getWideChars()) : text);
            for (const std::string& expected : c.tokens)
                EXPECT_STREQ(tokenizer.nextToken(c.delimiters).getChars(), expected.c_str());
            EXPECT_TRUE(tokenizer.nextToken(c.delimiters).isEmpty());
        }
    }
}

TEST(UTF8String, DecodesEveryLengthAndRejectsMalformedBytes) {
    // Each continuation byte adds six bits: E2 82 AC is 0x2000 + 0x80 + 0x2C = 0x20AC. F4 8F BF BF
    // is the highest valid value and F4 90 80 80 the first one past it. EF BF BD is valid input
    // and must not be taken for a decoding error.
    struct Case {
        std::string in;
        const wchar_t* out;  // null: raises 11
    } cases[] = {
        {"A", L"A"},
        {bytes({0xC3, 0xA9}), L"\u00E9"},
        {bytes({0xE2, 0x82, 0xAC}), L"\u20AC"},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), L"\U0001F600"},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), L"\U0010FFFF"},
        {bytes({0x41, 0xEF, 0xBF, 0xBD, 0x42}), L"A\uFFFDB"},
        {"", L""},
        {bytes({0xC3, 0x28}), nullptr},
        {bytes({0xC0, 0xAF}), nullptr},              // overlong '/'
        {bytes({0xE0, 0x80, 0xAF}), nullptr},        // overlong
        {bytes({0xED, 0xA0, 0x80}), nullptr},        // surrogate
        {bytes({0xF4, 0x90, 0x80, 0x80}), nullptr},  // above U+10FFFF
        {bytes({0xE2, 0x82}), nullptr},              // cut short
        {bytes({0xE2, 0x82, 0x41}), nullptr},        // bad third byte
        {bytes({0x80}), nullptr},
        {bytes({0xFF}), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        if (c.out) {
            UTF8String s(c.in.data(), c.in.size());
            EXPECT_EQ(s.getKind(), UTL_String::kWide);
            EXPECT_STREQ(s.getWideChars(), c.out);
            EXPECT_STREQ(s.getChars(), c.in.c_str());
        } else {
            try {
                UTF8String s(c.in.data(), c.in.size());
                ADD_FAILURE() << "no exception";
            } catch (const UTL_Exception& e) {
                EXPECT_EQ(e.getCode(), 11);
            }
        }
    }
}

TEST(UTF8String, EncodesIntoTheRoomGiven) {
    const UTF8String s(L"A\u00E9\u20AC\U0001F600");
    const std::string all = bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80});
    // The characters end at bytes 1, 3, 6 and 10. Room ending on such a boundary is filled and its
    // size answered, even with characters left over; room that would split a character gives -1.
    // So a positive answer does not prove that the whole text was encoded.
    struct Case {
        size_t room;
        int answer;
    } cases[] = {{16, 10}, {10, 10}, {9, -1}, {6, 6}, {5, -1}, {3, 3}, {2, -1}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        char buffer[16];
        std::memset(buffer, 0x5A, sizeof buffer);
        const int n = s.toUTF8(buffer, c.room);
        EXPECT_EQ(n, c.answer);
        if (n > 0) {
            EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), all.substr(0, static_cast<size_t>(n)));
        }
        if (c.room < sizeof buffer) {
            EXPECT_EQ(buffer[c.room], 0x5A);  // nothing past the room
        }
    }
    char buffer[4];
    EXPECT_EQ(UTF8String().toUTF8(buffer, sizeof buffer), 0);
    EXPECT_EQ(UTF8String(L"").toUTF8(buffer, sizeof buffer), 0);

    // toUTF8 replaces a lone surrogate with the three bytes of U+FFFD, while getChars of a
    // UTL_String raises 13 for one.
    const wchar_t invalid[] = {static_cast<wchar_t>(0xDC00), 0};
    EXPECT_EQ(UTF8String(invalid).toUTF8(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), bytes({0xEF, 0xBF, 0xBD}));
}

TEST(StringHelpers, WrapIntoRange) {
    // The range is inclusive and its ends may come in either order. 5 in 1..3 has width 3: (5 - 1)
    // mod 3 = 1, and 1 + 1 = 2. The remainder must be non-negative, so -1 also gives 2. The
    // extreme rows catch overflow: the width of the full range, 2^64, does not fit in 64 bits.
    struct Case64 {
        int64_t value, low, high, expected;
    } cases[] = {
        {5, 1, 3, 2},
        {0, 1, 3, 3},
        {-1, 1, 3, 2},
        {2, 1, 3, 2},
        {2, 3, 1, 2},
        {4, 3, 1, 1},
        {7, 4, 4, 4},
        {-9, 4, 4, 4},
        {13, 0, 9, 3},
        {-10, 0, 9, 0},
        {INT64_MIN, 0, INT64_MAX, 0},
        {INT64_MAX, INT64_MIN, -1, -1},
        {INT64_MAX, INT64_MIN, -2, INT64_MIN + 1},
        {INT64_MIN, INT64_MIN, INT64_MAX, INT64_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wrapIntoRange(c.value, c.low, c.high), c.expected)
            << c.value << " " << c.low << " " << c.high;
    }
    struct Case32 {
        int32_t value, low, high, expected;
    } cases32[] = {
        {10, -2, 2, 0},
        {-3, -2, 2, 2},
        {INT32_MIN, 0, INT32_MAX, 0},
        {INT32_MAX, INT32_MIN, -1, -1},
        {INT32_MAX, INT32_MIN, -2, INT32_MIN + 1},
    };
    for (const auto& c : cases32) {
        EXPECT_EQ(wrapIntoRange(c.value, c.low, c.high), c.expected)
            << c.value << " " << c.low << " " << c.high;
    }
}

TEST(StringHelpers, TrimTextInPlace) {
    // The answer is true when a requested trim left some text. It is false when nothing remains,
    // when the flags ask for no trim, and for a null pointer.
    struct Case {
        const char* in;
        int flags;
        const char* out;
        bool answer;
    } cases[] = {
        {"  ab \t", kTrimLeading | kTrimTrailing, "ab", true},
        {" ab ", kTrimLeading, "ab ", true},
        {" ab ", kTrimTrailing, " ab", true},
        {" \n\t ", kTrimLeading | kTrimTrailing, "", false},
        {"   ", kTrimLeading, "", false},
        {"ab", 0, "ab", false},
        {"ab", 4, "ab", false},
        {"", kTrimLeading, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string text(c.in);
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back(0);
        EXPECT_EQ(trimText(buffer.data(), c.flags), c.answer);
        EXPECT_STREQ(buffer.data(), c.out);
    }
    EXPECT_FALSE(trimText(nullptr, kTrimLeading));
}
