/*
 * Pins down the byte format that DataOutputStream produces and DataInputStream accepts, using byte
 * arrays at both ends. Most tests go through tables of a value and its expected bytes in hex:
 * written() captures what a writer lambda emits, and Reader feeds given bytes back in. The formats
 * covered are compact integers, shorts and bytes, length-prefixed strings and newline-terminated
 * strings. Both streams' byte counters are checked along the way, as is the error raised when
 * input is cut short or malformed. A closing round trip mixes two compact formats in one stream.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "Throwable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Parses hex bytes separated by spaces, such as "80 40" into 0x80, 0x40. It stops at the first
// token that is not hex, and empty text gives no bytes.
Bytes hex(const char* text) {
    Bytes out;
    std::istringstream in(text);
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Turns bytes into the same notation that hex() reads, so failures show readable bytes. The four
// chars of part hold a space, two digits and the terminator.
std::string toHex(const Bytes& b) {
    std::string s;
    char part[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02X" : " %02X", b[i]);
        s += part;
    }
    return s;
}

// Whatever a DataOutputStream over a fresh byte array wrote.
template <class F>
Bytes written(F&& write) {
    ByteArrayOutputStream sink;
    DataOutputStream out(&sink);
    write(out);
    // Every test that goes through this helper thereby also checks that the stream counted each
    // byte that reached the sink.
    EXPECT_EQ(out.getCount(), sink.size());
    return Bytes(sink.getBuffer(), sink.getBuffer() + sink.size());
}

// Returns the message of whatever Throwable f raises, so a test can compare the text when the
// exact class doesn't matter. A null message becomes an empty string.
template <class F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const Throwable& e) {
        return e.getMessage() ? e.getMessage() : "";
    }
    return "<no exception>";
}

// Keeps a whole input chain together. The base stream is built from the storage of bytes, and in
// from the address of base, so the three members must stay declared in this order: C++ initialises
// members in declaration order, whatever the initialiser list says.
struct Reader {
    explicit Reader(Bytes b)
        : bytes(std::move(b)), base(bytes.data(), static_cast<int32_t>(bytes.size())), in(&base) {}
    Bytes bytes;
    ByteArrayInputStream base;
    DataInputStream in;
};

}  // namespace

struct CompactCase {
    int32_t value;
    const char* bytes;
};

// Every boundary of the compact integer, and the worked examples.
const CompactCase kCompactCases[] = {
    {0, "00"},
    {1, "01"},
    {-1, "7F"},
    {63, "3F"},
    {-64, "40"},
    {64, "80 40"},
    {-65, "FF 3F"},
    {8191, "BF 7F"},
    {-8192, "C0 00"},
    {8192, "80 80 20 00"},
    {-8193, "FF FF 5F FF"},
    {(1 << 28) - 1, "BF FF 7F FF"},
    {-(1 << 28), "C0 80 00 00"},
    {1 << 28, "88 80 80 00 00"},
    {-(1 << 28) - 1, "F7 FF FF FF 07"},
    {INT32_MIN, "C0 80 80 00 00"},
    {INT32_MAX, "BF FF FF FF 07"},
    {0x12345678, "89 8D 8A CF 00"},
};

// The leading bytes carry seven bits each, highest first, with the top bit meaning that more
// follows; bit 6 of the first byte is the sign. 64 needs two bytes, 80 40, because 40 alone
// already means -64. There is no three-byte form: a fourth byte always follows the third and
// carries eight full bits, and a fifth holds the last three. So 0x12345678 splits into 09, 0D, 0A,
// CF and 0, giving 89 8D 8A CF 00.
TEST(DataStream, CompactIntegerWireForm) {
    for (const auto& c : kCompactCases) {
        SCOPED_TRACE(c.value);
        Bytes expected = hex(c.bytes);
        EXPECT_EQ(toHex(written([&](DataOutputStream& o) { o.writeCompactInt(c.value); })), c.bytes);
        Reader r(expected);
        EXPECT_EQ(r.in.readCompactInt(), c.value);
        EXPECT_EQ(r.in.getCount(), static_cast<int32_t>(expected.size()));
        EXPECT_EQ(r.in.available(), 0);
    }
}

TEST(DataStream, TruncatedCompactIntegerRaisesEndOfFile) {
    for (const auto& c : kCompactCases) {
        Bytes full = hex(c.bytes);
        // Tries every proper prefix, from no bytes at all up to one byte short.
        for (size_t cut = 0; cut < full.size(); ++cut) {
            SCOPED_TRACE(std::string(c.bytes) + " cut at " + std::to_string(cut));
            Reader r(Bytes(full.begin(), full.begin() + cut));
            try {
                r.in.readCompactInt();
                ADD_FAILURE() << "no exception";
            } catch (const IOException&) {
                // This handler must stand before the one for Exception. IOException derives from
                // it, so the base handler would otherwise take both and hide the difference.
                ADD_FAILURE() << "callers catch Exception, the failure must not stay an IOException";
            } catch (const Exception& e) {
                EXPECT_STREQ(e.getMessage(), "End of file");
            }
        }
    }
}

TEST(DataStream, CompactLongAndUnsignedWireForms) {
    // A long is its high 32 bits and then its low 32 bits, each as a signed compact integer.
    // 0xFFFFFFFF therefore becomes 00 7F: high word 0, low word -1. The shortest form is two bytes
    // and the longest ten.
    struct LongCase {
        int64_t value;
        const char* bytes;
    } longs[] = {
        {-1, "7F 7F"},
        {int64_t{1} << 32, "01 00"},
        {0, "00 00"},
        {0xFFFFFFFFll, "00 7F"},
        {INT64_MIN, "C0 80 80 00 00 00"},
        {INT64_MAX, "BF FF FF FF 07 7F"},
        {0x123456789All, "12 9A 95 CF 13 02"},
    };
    for (const auto& c : longs) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(toHex(written([&](DataOutputStream& o) { o.writeCompactLong(c.value); })), c.bytes);
        Reader r(hex(c.bytes));
        EXPECT_EQ(r.in.readCompactLong(), c.value);
    }
    // 0x123456789A: high 0x12, low 0x3456789A (above 2^28: five bytes).
    EXPECT_EQ(toHex(written([](DataOutputStream& o) { o.writeCompactLong(0x123456789All); })),
              "12 " + toHex(written([](DataOutputStream& o) { o.writeCompactInt(0x3456789A); })));

    // Here the top two bits of the first byte give the length: 00 for one byte, 01 for two, 10 for
    // four, and C0 for a marker followed by four plain bytes. 64 is thus 40 40, and 0x4000, the
    // first value beyond 14 bits, is 80 00 40 00.
    struct UnsignedCase {
        uint32_t value;
        const char* bytes;
    } unsigneds[] = {
        {0, "00"},
        {63, "3F"},
        {64, "40 40"},
        {0x3FFF, "7F FF"},
        {0x4000, "80 00 40 00"},
        {0x3FFFFFFF, "BF FF FF FF"},
        {0x40000000, "C0 40 00 00 00"},
        {0xFFFFFFFF, "C0 FF FF FF FF"},
    };
    for (const auto& c : unsigneds) {
        EXPECT_EQ(toHex(written([&](DataOutputStream& o) { o.writeCompactUnsigned(c.value); })), c.bytes)
            << c.value;
    }
}

TEST(DataStream, ShortsBytesAndBooleans) {
    Bytes b = written([](DataOutputStream& o) {
        o.writeShort(-2);
        o.writeChar(0x263A);
        o.writeUnsignedShort(0x12345);
        o.writeByte(0x1FF);
        o.write(0);
        o.write(7);
    });
    // Values are cut to their width and written high byte first: 0x12345 leaves 23 45, and 0x1FF
    // leaves FF.
    EXPECT_EQ(toHex(b), "FF FE 26 3A 23 45 FF 00 07");
    Reader r(b);
    EXPECT_EQ(r.in.readShort(), -2);
    EXPECT_EQ(r.in.readChar(), u'\u263A');
    EXPECT_EQ(r.in.readUnsignedShort(), 0x2345);
    EXPECT_EQ(r.in.read(), 0xFF);
    EXPECT_FALSE(r.in.readBoolean());
    EXPECT_TRUE(r.in.readBoolean());
    EXPECT_EQ(r.in.getCount(), 9);
    // At the end, a plain read reports -1, while the typed reads below raise an exception because
    // they have no spare value to return.
    EXPECT_EQ(r.in.read(), -1);
    EXPECT_EQ(failure([&] { r.in.readBoolean(); }), "End of file");
    EXPECT_EQ(failure([&] { r.in.readShort(); }), "End of file");

    // One byte is half a short, so this must fail rather than return a value made from the single
    // byte.
    Reader odd(hex("FF"));
    EXPECT_EQ(failure([&] { odd.in.readUnsignedShort(); }), "End of file");
    Reader neg(hex("FF FE"));
    EXPECT_EQ(neg.in.readUnsignedShort(), 0xFFFE);
}

TEST(DataStream, EveryWriteIsCounted) {
    ByteArrayOutputStream sink;
    DataOutputStream out(&sink);
    const uint8_t block[] = {1, 2, 3, 4, 5};
    out.write(block, 1, 3);
    EXPECT_EQ(out.getCount(), 3);
    out.write(block, 5);
    out.write(9);
    out.writeCompactInt(8192);
    out.writeUTF(L"ab");
    // The terms are the ranged block, the whole block, the single byte, 8192 in its four-byte
    // compact form, and the string as two length bytes plus two characters.
    EXPECT_EQ(out.getCount(), 3 + 5 + 1 + 4 + 4);
    EXPECT_EQ(out.getCount(), sink.size());
    out.setCount(0);
    out.writeShort(1);
    EXPECT_EQ(out.getCount(), 2);
}

TEST(DataStream, ReadFullyAndCountedReads) {
    Bytes data = hex("01 02 03 04 05 06");
    Reader r(data);
    uint8_t buf[8] = {};
    EXPECT_EQ(r.in.read(buf, 0, 2), 2);
    r.in.readFully(buf, 2, 3);
    EXPECT_EQ(Bytes(buf, buf + 5), hex("01 02 03 04 05"));
    EXPECT_EQ(r.in.getCount(), 5);
    // Only one of the two requested bytes is left. The call consumes it before failing, so a
    // caller can't retry from the old position.
    EXPECT_EQ(failure([&] { r.in.readFully(buf, 0, 2); }), "End of file");
    EXPECT_EQ(r.in.getCount(), 6);  // the byte that did arrive was consumed
    EXPECT_EQ(r.in.read(buf, 0, 2), -1);
    EXPECT_EQ(r.in.getCount(), 6);
}

// The text is a wstring and not a plain pointer because one case contains character 0, which would
// end a C string early.
struct UtfCase {
    const char* name;
    std::wstring text;
    const char* bytes;
};

// This is the modified UTF-8 known from Java: a two-byte count of encoded bytes, character 0 as C0
// 80, and characters above U+FFFF as two surrogates of three bytes each. For U+1F600, subtracting
// 0x10000 leaves 0xF600, whose halves give D83D and DE00, encoded as ED A0 BD and ED B8 80.
TEST(DataStream, UTFWireForm) {
    const UtfCase cases[] = {
        {"empty", L"", "00 00"},
        {"ascii", L"Hi", "00 02 48 69"},
        {"character 0", std::wstring(1, L'\0'), "00 02 C0 80"},
        {"two bytes", L"\u00E9\u07FF", "00 04 C3 A9 DF BF"},
        {"three bytes", L"\u0800\uFFFF", "00 06 E0 A0 80 EF BF BF"},
        {"outside the BMP as a surrogate pair", L"\U0001F600", "00 06 ED A0 BD ED B8 80"},
        {"highest character", L"\U0010FFFF", "00 06 ED AF BF ED BF BF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(written([&](DataOutputStream& o) {
                      o.writeUTF(c.text.data(), static_cast<int32_t>(c.text.size()));
                  })),
                  c.bytes);
        Reader r(hex(c.bytes));
        wchar_t* text = r.in.readUTF();
        EXPECT_EQ(std::wstring(text, text + c.text.size()), c.text);
        EXPECT_EQ(text[c.text.size()], L'\0');
        r.in.freeUTF(text);
        EXPECT_EQ(r.in.available(), 0);

        Reader intoBuffer(hex(c.bytes));
        wchar_t buf[16];
        // The result is the encoded length in bytes, not the number of characters: the surrogate
        // pair case returns 6 for one wchar_t.
        EXPECT_EQ(intoBuffer.in.readUTF(buf, 16), static_cast<int32_t>(hex(c.bytes).size() - 2));
        // Both sides stop at the first zero, so for the character 0 case this compares two empty
        // strings. The check through the allocated text above covers that character.
        EXPECT_EQ(std::wstring(buf), c.text.c_str());
    }
    EXPECT_EQ(toHex(written([](DataOutputStream& o) { o.writeUTF(L"A\u00E9"); })), "00 03 41 C3 A9");
    EXPECT_EQ(toHex(written([](DataOutputStream& o) { o.writeUTF(nullptr); })), "00 00");
}

TEST(DataStream, UTFLengthLimit) {
    // Each U+0800 takes three bytes, and 21845 * 3 = 65535 is the most a two-byte length can hold.
    // With the prefix that makes 65537 bytes.
    std::wstring fits(21845, wchar_t{0x800});  // 65535 bytes
    Bytes b = written([&](DataOutputStream& o) { o.writeUTF(fits.c_str()); });
    ASSERT_EQ(b.size(), 65537u);
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xFF);
    Reader r(b);
    wchar_t* text = r.in.readUTF();
    EXPECT_EQ(std::wstring(text), fits);
    r.in.freeUTF(text);

    std::wstring tooLong(21846, wchar_t{0x800});  // 65538 bytes
    ByteArrayOutputStream sink;
    DataOutputStream out(&sink);
    try {
        out.writeUTF(tooLong.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const UTFFormatException& e) {
        EXPECT_STREQ(e.getMessage(), "UTF String length too long");
    }
    // The length must be worked out before anything is written. A prefix already sent would leave
    // the stream unreadable for the other side.
    EXPECT_EQ(sink.size(), 0);
    EXPECT_EQ(out.getCount(), 0);

    // The limit applies to encoded bytes, so 10923 characters at six bytes each are refused
    // although the character count is far below it.
    std::wstring pairs(10923, L'\U0001F600');  // 65538 bytes once split into pairs
    EXPECT_EQ(failure([&] { out.writeUTF(pairs.c_str()); }), "UTF String length too long");
}

TEST(DataStream, MalformedUTF) {
    // The formatting errors include a lead byte without a proper continuation, a continuation byte
    // on its own, a four-byte UTF-8 sequence, and a sequence running past the declared length.
    // Having fewer bytes than declared is reported as end of file instead.
    struct Case {
        const char* bytes;
        const char* message;
    } cases[] = {
        {"00 02 C3 28", "Badly formatted string"},
        {"00 01 80", "Badly formatted string"},
        {"00 01 BF", "Badly formatted string"},
        {"00 04 F0 9F 98 80", "Badly formatted string"},
        {"00 01 FF", "Badly formatted string"},
        {"00 01 C3 A9", "Badly formatted string"},  // sequence passes the length
        {"00 02 E0 A0 80", "Badly formatted string"},
        {"00 03 E0 28 80", "Badly formatted string"},
        {"00 03 E0 A0 28", "Badly formatted string"},
        {"00 05 41 42", "End of file"},
        {"00", "End of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        Reader r(hex(c.bytes));
        EXPECT_EQ(failure([&] { r.in.freeUTF(r.in.readUTF()); }), c.message);
        // The first attempt has consumed its input, so the buffer overload gets a reader of its
        // own.
        Reader r2(hex(c.bytes));
        wchar_t buf[8];
        EXPECT_EQ(failure([&] { r2.in.readUTF(buf, 8); }), c.message);
    }
}

TEST(DataStream, UTFIntoTooSmallBufferConsumesOnlyTheLength) {
    // Five encoded bytes may need five characters and a terminator, so five slots are refused and
    // six are enough. Since the check comes right after the length, the five text bytes are still
    // available to the caller.
    Reader r(hex("00 05 41 42 43 44 45"));
    wchar_t buf[5];
    try {
        r.in.readUTF(buf, 5);
        ADD_FAILURE() << "no exception";
    } catch (const UTFFormatException& e) {
        EXPECT_STREQ(e.getMessage(), "Insufficient buffer");
    }
    EXPECT_EQ(r.in.available(), 5);

    Reader fits(hex("00 05 41 42 43 44 45"));
    wchar_t six[6];
    EXPECT_EQ(fits.in.readUTF(six, 6), 5);
    EXPECT_EQ(std::wstring(six), L"ABCDE");
}

TEST(DataStream, UTFStringReadsLinesAndEnds) {
    // A line ends after its newline, which is kept, or at the end of input; zero bytes are dropped
    // from the text but still counted. End of file is raised only when nothing at all is left to
    // read.
    Reader r(Bytes{'a', 'b', 0, 'c', '\n', '\n', 'r', 'e', 's', 't'});
    EXPECT_STREQ(r.in.readUTFString().getChars(), "abc\n");
    EXPECT_STREQ(r.in.readUTFString().getChars(), "\n");
    EXPECT_STREQ(r.in.readUTFString().getChars(), "rest");
    EXPECT_EQ(failure([&] { r.in.readUTFString(); }), "End of file");
    EXPECT_EQ(r.in.getCount(), 10);
}

TEST(DataStream, RandomValuesRoundTrip) {
    uint32_t seed = 12345;
    auto next = [&] {
        // A fixed seed and a simple generator with 32-bit wraparound give the same sequence each
        // run, so a failure can be repeated.
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    std::vector<int32_t> ints;
    std::vector<int64_t> longs;
    for (int i = 0; i < 2000; ++i) {
        int shift = static_cast<int>(next() % 32);
        // The random shift spreads the magnitudes. Unshifted values are mostly large and need five
        // bytes, while a shift of 26 leaves -32 to 31, which fits in one.
        ints.push_back(static_cast<int32_t>(next()) >> shift);
        longs.push_back(static_cast<int64_t>(uint64_t{next()} << 32 | next()) >> (next() % 64));
    }
    Bytes b = written([&](DataOutputStream& o) {
        for (size_t i = 0; i < ints.size(); ++i) {
            o.writeCompactInt(ints[i]);
            o.writeCompactLong(longs[i]);
        }
    });
    Reader r(b);
    for (size_t i = 0; i < ints.size(); ++i) {
        ASSERT_EQ(r.in.readCompactInt(), ints[i]) << i;
        ASSERT_EQ(r.in.readCompactLong(), longs[i]) << i;
    }
    // Reaching the end exactly here shows that no value was read with too many or too few bytes.
    EXPECT_EQ(r.in.read(), -1);
}
