#include "clipboard/ClipboardConversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestHostTree.h"

using zvtest::hexBytes;
using zvtest::toHex;

namespace {

// --- text ----------------------------------------------------------------------------

struct ToHostCase {
    const char* name;
    std::string local;
    const char* unicodeHex;  // format 13 as it goes to the host
    const char* textHex;     // format 1 as it goes to the host
};

class TextToHost : public ::testing::TestWithParam<ToHostCase> {};

TEST_P(TextToHost, AddsCarriageReturnsToBareLineFeeds) {
    const ToHostCase& c = GetParam();
    std::vector<uint8_t> units = utf8ToUnicodeUnits(c.local);
    EXPECT_EQ(toHex(addUnicodeCarriageReturns(units.data(), units.size())), toHex(hexBytes(c.unicodeHex)));
    EXPECT_EQ(toHex(addCarriageReturns(c.local)), toHex(hexBytes(c.textHex)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextToHost,
    ::testing::Values(
        // a LF b: a CR LF b and the terminating zero, two bytes a unit.
        ToHostCase{"LineFeed", "a\nb", "61 00 0D 00 0A 00 62 00 00 00", "61 0D 0A 62 00"},
        ToHostCase{"AlreadyCrLf", "a\r\nb", "61 00 0D 00 0A 00 62 00 00 00", "61 0D 0A 62 00"},
        // A line feed followed by a carriage return is left alone.
        ToHostCase{"LfCr", "a\n\rb", "61 00 0A 00 0D 00 62 00 00 00", "61 0A 0D 62 00"},
        ToHostCase{"TrailingLineFeed", "a\n", "61 00 0D 00 0A 00 00 00", "61 0D 0A 00"},
        ToHostCase{"Empty", "", "00 00", "00"},
        // e acute and a character beyond the basic plane (a surrogate pair).
        ToHostCase{"NonAscii", "\xC3\xA9\xF0\x9F\x98\x80", "E9 00 3D D8 00 DE 00 00",
                   "C3 A9 F0 9F 98 80 00"}),
    [](const ::testing::TestParamInfo<ToHostCase>& info) { return std::string(info.param.name); });

struct FromHostCase {
    const char* name;
    const char* hostHex;
    bool unicode;
    std::string local;
};

class TextFromHost : public ::testing::TestWithParam<FromHostCase> {};

TEST_P(TextFromHost, EndsLinesWithLineFeeds) {
    const FromHostCase& c = GetParam();
    std::vector<uint8_t> host = hexBytes(c.hostHex);
    std::string local = c.unicode ? stripUnicodeCarriageReturns(host.data(), host.size())
                                  : stripCarriageReturns(host.data(), host.size());
    EXPECT_EQ(local, c.local);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextFromHost,
    ::testing::Values(FromHostCase{"CrLf", "78 0D 0A 79 00", false, "x\ny"},
                      FromHostCase{"LoneCr", "78 0D 79 00", false, "x\ny"},
                      FromHostCase{"CrAtEnd", "78 0D", false, "x\n"},
                      FromHostCase{"StopsAtZero", "78 00 79", false, "x"},
                      FromHostCase{"UnicodeCrLf", "78 00 0D 00 0A 00 79 00 00 00", true, "x\ny"},
                      FromHostCase{"UnicodeLoneCr", "78 00 0D 00 79 00 00 00", true, "x\ny"},
                      FromHostCase{"UnicodeStopsAtZero", "78 00 00 00 79 00", true, "x"},
                      FromHostCase{"UnicodeOddLength", "78 00 79", true, "x"},
                      FromHostCase{"UnicodeNonAscii", "E9 00 3D D8 00 DE 00 00", true,
                                   "\xC3\xA9\xF0\x9F\x98\x80"},
                      FromHostCase{"LoneSurrogate", "3D D8 78 00", true, "\xEF\xBF\xBDx"}),
    [](const ::testing::TestParamInfo<FromHostCase>& info) { return std::string(info.param.name); });

TEST(TextUtf8, InvalidSequencesBecomeReplacementCharacters) {
    // A cut-off two-byte lead, a stray continuation byte, an overlong slash.
    EXPECT_EQ(toHex(utf8ToUnicodeUnits("\xC3")), "FD FF 00 00");
    EXPECT_EQ(toHex(utf8ToUnicodeUnits("\x80x")), "FD FF 78 00 00 00");
    EXPECT_EQ(toHex(utf8ToUnicodeUnits("\xC0\xAF")), "FD FF FD FF 00 00");
    EXPECT_TRUE(isAsciiText("plain\x7F"));
    EXPECT_FALSE(isAsciiText("caf\xC3\xA9"));
}

TEST(ClipboardKinds, MapToWindowsFormatsAndBack) {
    const struct {
        int kind;
        uint32_t format;
    } cases[] = {{1, 1}, {2, 8}, {3, 13}};
    for (const auto& c : cases) {
        EXPECT_EQ(clipboardFormatIndexToWindows(c.kind), c.format);
        EXPECT_EQ(windowsFormatToClipboardIndex(c.format), c.kind);
    }
    EXPECT_EQ(clipboardFormatIndexToWindows(0), 0u);
    EXPECT_EQ(clipboardFormatIndexToWindows(4), 0u);
    EXPECT_EQ(windowsFormatToClipboardIndex(2), 0);
    EXPECT_EQ(windowsFormatToClipboardIndex(0xC123), 0);
}

// --- images --------------------------------------------------------------------------

void put(std::vector<uint8_t>& r, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A host record: the 80-byte header, then palette/pixels as given.
std::vector<uint8_t> record(int64_t width, int64_t height, int bits, const std::vector<uint8_t>& body,
                            uint64_t coloursUsed = 0, uint64_t headerSize = 80) {
    std::vector<uint8_t> r(80, 0);
    put(r, 0, headerSize, 8);
    put(r, 8, static_cast<uint64_t>(width), 8);
    put(r, 16, static_cast<uint64_t>(height), 8);
    put(r, 24, 1, 2);
    put(r, 26, static_cast<uint64_t>(bits), 2);
    put(r, 64, coloursUsed, 8);
    r.resize(headerSize, 0);
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecodeCase {
    const char* name;
    std::vector<uint8_t> record;
    int64_t width, height;
    const char* pixelsHex;  // top-down R G B FF
};

std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

class ImageDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ImageDecode, GivesTopDownPixels) {
    const DecodeCase& c = GetParam();
    std::optional<ClipboardPixels> px = decodeClipboardImage(c.record.data(), c.record.size());
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, c.width);
    EXPECT_EQ(px->height, c.height);
    EXPECT_EQ(toHex(px->rgbx), toHex(hexBytes(c.pixelsHex)));
}

// The palette of 4-bit and 8-bit records: blue, green, red, unused; entry 1 is red, 2 green.
std::vector<uint8_t> palette(size_t bytes) {
    std::vector<uint8_t> p = zeros(bytes);
    p[4 + 2] = 0xFF;
    p[8 + 1] = 0xFF;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, ImageDecode,
    ::testing::Values(
        // 2 x 1 at 16 bits: 7C 00 is red 248 (the first byte is the high byte); 00 1F blue.
        DecodeCase{"Bits16", record(2, 1, 16, hexBytes("7C 00 00 1F")), 2, 1, "F8 00 00 FF 00 00 F8 FF"},
        // Bottom-up: the first stored row is the bottom one. Rows pad to 4 bytes.
        DecodeCase{"Bits24BottomUp", record(1, 2, 24, hexBytes("01 02 03 00  04 05 06 00")), 1, 2,
                   "06 05 04 FF 03 02 01 FF"},
        // A negative height stores the rows top-down.
        DecodeCase{"Bits24TopDown", record(1, -2, 24, hexBytes("01 02 03 00  04 05 06 00")), 1, 2,
                   "03 02 01 FF 06 05 04 FF"},
        DecodeCase{"Bits32", record(1, 1, 32, hexBytes("10 20 30 99")), 1, 1, "30 20 10 FF"},
        // 1 bit: most significant bit first, 1 white; pixels 16 bytes after the header.
        DecodeCase{"Bits1", record(3, 1, 1, concat(zeros(16), hexBytes("A0 00 00 00"))), 3, 1,
                   "FF FF FF FF 00 00 00 FF FF FF FF FF"},
        // 4 bits, no colours used: pixels after 128 bytes; high nibble first.
        DecodeCase{"Bits4", record(3, 1, 4, concat(palette(128), hexBytes("12 00 00 00"))), 3, 1,
                   "FF 00 00 FF 00 FF 00 FF 00 00 00 FF"},
        // 8 bits with two colours used: pixels after 16 bytes; an index beyond them is black.
        DecodeCase{"Bits8", record(3, 1, 8, concat(palette(16), hexBytes("01 00 09 00")), 2), 3, 1,
                   "FF 00 00 FF 00 00 00 FF 00 00 00 FF"},
        DecodeCase{"Bits8FullPalette", record(2, 1, 8, concat(palette(2048), hexBytes("02 01 00 00"))), 2, 1,
                   "00 FF 00 FF FF 00 00 FF"},
        // A larger header moves the pixels.
        DecodeCase{"LongHeader", record(1, 1, 32, hexBytes("10 20 30 00"), 0, 96), 1, 1, "30 20 10 FF"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct RefuseCase {
    const char* name;
    std::vector<uint8_t> record;
};

std::ostream& operator<<(std::ostream& out, const RefuseCase& c) { return out << c.name; }

class ImageRefused : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(ImageRefused, IsNotDecoded) {
    const RefuseCase& c = GetParam();
    EXPECT_FALSE(decodeClipboardImage(c.record.data(), c.record.size()));
}

std::vector<uint8_t> withField(std::vector<uint8_t> r, size_t at, uint64_t v) {
    put(r, at, v, 8);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageRefused,
    ::testing::Values(RefuseCase{"ShortHeader", zeros(79)},
                      RefuseCase{"RowsMissing", record(2, 2, 32, zeros(15))},
                      RefuseCase{"Depth2", record(1, 1, 2, zeros(4))},
                      RefuseCase{"Depth0", record(1, 1, 0, zeros(4))},
                      RefuseCase{"ZeroWidth", record(0, 1, 32, zeros(4))},
                      RefuseCase{"NegativeWidth", record(-1, 1, 32, zeros(4))},
                      RefuseCase{"ZeroHeight", record(1, 0, 32, zeros(4))},
                      RefuseCase{"HeaderTooSmall", withField(record(1, 1, 32, zeros(4)), 0, 40)},
                      RefuseCase{"HugeHeaderSize", withField(record(1, 1, 32, zeros(4)), 0, ~0ull)},
                      // Products that wrap in 64 bits must not pass the size test.
                      RefuseCase{"WidthWraps", record(INT64_C(0x4000000000000001), 1, 32, zeros(4))},
                      RefuseCase{"HeightWraps", record(1, INT64_C(0x4000000000000001), 32, zeros(4))},
                      RefuseCase{"MinimumHeight", record(1, INT64_MIN, 32, zeros(4))},
                      RefuseCase{"PaletteWraps", record(1, 1, 8, zeros(4), UINT64_C(0x2000000000000001))},
                      RefuseCase{"PaletteBeyondData", record(1, 1, 8, zeros(100))},
                      RefuseCase{"TooLargeToDraw", record(100000, 100000, 1, zeros(16))}),
    [](const ::testing::TestParamInfo<RefuseCase>& info) { return std::string(info.param.name); });

TEST(ImageDecode, HeaderBeyondDataIsRefused) {
    std::vector<uint8_t> r = record(1, 1, 32, zeros(4));
    r = withField(r, 0, 200);
    EXPECT_FALSE(decodeClipboardImage(r.data(), r.size()));
}

TEST(ImageEncode, WritesTheRecordTheHostReads) {
    // 2 x 2, top-down RGBX: red, green / blue, white.
    ClipboardPixels px;
    px.width = 2;
    px.height = 2;
    px.rgbx = hexBytes("FF 00 00 FF  00 FF 00 FF  00 00 FF FF  FF FF FF FF");
    std::vector<uint8_t> r = encodeClipboardImage(px);
    EXPECT_EQ(toHex(r),
              toHex(hexBytes("50 00 00 00 00 00 00 00"    // header size 80
                             "02 00 00 00 00 00 00 00"    // width
                             "02 00 00 00 00 00 00 00"    // height, rows bottom-up
                             "01 00  20 00  00 00 00 00"  // planes, bits, padding
                             "00 00 00 00 00 00 00 00"    // compression
                             "10 00 00 00 00 00 00 00"    // image size 2 x 2 x 4
                             "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
                             "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
                             // bottom row first, B G R 0
                             "FF 00 00 00  FF FF FF 00"
                             "00 00 FF 00  00 FF 00 00")));
    // The host's decoder reads it back (the fourth byte becomes 255).
    std::optional<ClipboardPixels> back = decodeClipboardImage(r.data(), r.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgbx, px.rgbx);
    ClipboardPixels empty;
    EXPECT_TRUE(encodeClipboardImage(empty).empty());
    px.rgbx.resize(8);
    EXPECT_TRUE(encodeClipboardImage(px).empty());
}

}  // namespace
