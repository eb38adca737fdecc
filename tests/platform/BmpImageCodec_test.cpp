/*
 * Checks a BMP reader and writer against files built byte by byte. A helper assembles the headers,
 * and tables of hex text supply palettes, masks, rows and the expected pixels. Decoding must give
 * rows from the top down with four bytes per pixel and refuse a file whose fields do not match its
 * content. Encoding is compared with an exact file and then decoded again.
 */
#include "BmpImageCodec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "LoopbackFixtures.h"
#include "TestHostTree.h"

using namespace zvtest;

namespace {

// BMP fields are little-endian: 0x1234 is written as 34 12. Writing byte by byte keeps this
// independent of the machine's own byte order.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A file with the 40-byte header; extra (masks, palette) and rows follow it.
std::vector<uint8_t> bmpFile(int32_t width, int32_t height, uint16_t bpp, uint32_t compression,
                             uint32_t coloursUsed, const std::vector<uint8_t>& extra,
                             const std::vector<uint8_t>& rows) {
    std::vector<uint8_t> out = {'B', 'M'};
    // The rows start after the 14-byte file header, the 40-byte info header and the extra data.
    // Two palette entries of four bytes put them at 62.
    const uint32_t offset = static_cast<uint32_t>(14 + 40 + extra.size());
    put32(out, static_cast<uint32_t>(offset + rows.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(width));
    // The cast keeps the bits of a negative height: -2 is stored as FE FF FF FF, which marks a
    // file with its top row first.
    put32(out, static_cast<uint32_t>(height));
    put16(out, 1);
    put16(out, bpp);
    put32(out, compression);
    put32(out, static_cast<uint32_t>(rows.size()));
    put32(out, 0);
    put32(out, 0);
    put32(out, coloursUsed);
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// Byte sequences are kept as hex text, where extra spaces can set pixels and padding apart.
struct DecodeCase {
    const char* name;
    int32_t width, height;
    uint16_t bpp;
    uint32_t compression, coloursUsed;
    const char* extra;  // masks and palette (B, G, R, 0 per entry)
    const char* rows;   // as stored, padded to 4 bytes
    const char* rgbx;   // expected, top row first
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

// Rows are padded to four bytes, so two 24-bit pixels take 6 bytes and 2 of padding. Small indexes
// are read from the high bits down: 10 10 at 4 bits gives entries 1, 0, 1, and so does A0 at 1
// bit. With coloursUsed 0 the palette is full, two entries at 1 bit. Five-bit values are stretched
// to the whole byte, so 31 becomes FF.
const DecodeCase kDecodes[] = {
    {"Bits24BottomUp", 2, 2, 24, 0, 0, "", "00 00 FF  00 FF 00  00 00   FF 00 00  FF FF FF  00 00",
     "00 00 FF FF  FF FF FF FF  FF 00 00 FF  00 FF 00 FF"},
    {"Bits24TopDown", 2, -2, 24, 0, 0, "", "00 00 FF  00 FF 00  00 00   FF 00 00  FF FF FF  00 00",
     "FF 00 00 FF  00 FF 00 FF  00 00 FF FF  FF FF FF FF"},
    {"Bits32", 1, 1, 32, 0, 0, "", "10 20 30 40", "30 20 10 FF"},
    {"Bits8Palette", 2, 1, 8, 0, 2, "00 00 FF 00  FF 00 00 00", "01 00 00 00", "00 00 FF FF  FF 00 00 FF"},
    {"Bits4Palette", 3, 1, 4, 0, 2, "00 00 FF 00  FF 00 00 00", "10 10 00 00",
     "00 00 FF FF  FF 00 00 FF  00 00 FF FF"},
    {"Bits1FullPalette", 3, 1, 1, 0, 0, "00 00 00 00  FF FF FF 00", "A0 00 00 00",
     "FF FF FF FF  00 00 00 FF  FF FF FF FF"},
    {"PaletteIndexBeyondColoursUsedIsBlack", 1, 1, 8, 0, 1, "FF FF FF 00", "05 00 00 00", "00 00 00 FF"},
    // 0x7C00: all red bits of a 5-5-5 pixel.
    {"Bits16Rgb555", 2, 1, 16, 0, 0, "", "00 7C  1F 00", "FF 00 00 FF  00 00 FF FF"},
    // 0x07E0 under 5-6-5 masks: all green.
    {"Bits16BitFields565", 1, 1, 16, 3, 0, "00 F8 00 00  E0 07 00 00  1F 00 00 00", "E0 07 00 00",
     "00 FF 00 FF"},
    {"Bits32BitFields", 1, 1, 32, 3, 0, "00 00 FF 00  00 FF 00 00  FF 00 00 00", "11 22 33 44",
     "33 22 11 FF"},
};

class BmpDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(BmpDecode, GivesTopDownPixels) {
    const DecodeCase& c = GetParam();
    std::vector<uint8_t> file =
        bmpFile(c.width, c.height, c.bpp, c.compression, c.coloursUsed, hexBytes(c.extra), hexBytes(c.rows));
    std::optional<ClipboardPixels> px = BmpImageCodec::decode(file.data(), file.size());
    ASSERT_TRUE(px);
    EXPECT_EQ(px->width, c.width);
    // The sign only tells the row order, so the decoded height is positive.
    EXPECT_EQ(px->height, c.height < 0 ? -c.height : c.height);
    // Turning the expected text into bytes and back evens out its spacing, and a mismatch is shown
    // in hex.
    EXPECT_EQ(toHex(px->rgbx), toHex(hexBytes(c.rgbx)));
    // One byte short of the rows is refused.
    EXPECT_FALSE(BmpImageCodec::decode(file.data(), file.size() - 1));
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpDecode, ::testing::ValuesIn(kDecodes),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) {
                             // Becomes part of the test's name, so it must be unique in the table
                             // and free of spaces and punctuation.
                             return std::string(i.param.name);
                         });

struct RefuseCase {
    const char* name;
    std::vector<uint8_t> file;
};

// Each file breaks one rule and is otherwise kept as plausible as possible, so that the refusal
// points to that rule.
std::vector<RefuseCase> refusals() {
    std::vector<RefuseCase> cases;
    std::vector<uint8_t> badMagic = bmpFile(1, 1, 24, 0, 0, {}, hexBytes("00 00 00 00"));
    badMagic[1] = 'A';
    cases.push_back({"BadMagic", badMagic});
    // The 1024 zero bytes are a full palette of 256 entries, which leaves the compression value 1
    // as the reason to refuse.
    cases.push_back(
        {"RunLengthCompression", bmpFile(1, 1, 8, 1, 0, std::vector<uint8_t>(1024), hexBytes("00 00"))});
    cases.push_back({"ZeroWidth", bmpFile(0, 1, 24, 0, 0, {}, hexBytes("00 00 00 00"))});
    cases.push_back({"ZeroHeight", bmpFile(1, 0, 24, 0, 0, {}, {})});
    // This height has no positive counterpart in 32 bits, so negating it as an int32_t would
    // overflow.
    cases.push_back({"MostNegativeHeight", bmpFile(1, INT32_MIN, 24, 0, 0, {}, hexBytes("00 00 00 00"))});
    // 100000 * 100000 is more than 32 bits can hold; the 8 extra bytes are the two palette entries
    // that 1-bit depth needs.
    cases.push_back({"LargerThanTheLimit", bmpFile(100000, 100000, 1, 0, 0, std::vector<uint8_t>(8), {})});
    cases.push_back({"OddDepth", bmpFile(1, 1, 7, 0, 0, {}, hexBytes("00 00 00 00"))});
    // The 12 bytes are room for three masks, so it is the depth that rules out bit fields.
    cases.push_back(
        {"BitFieldsOn24Bits", bmpFile(1, 1, 24, 3, 0, std::vector<uint8_t>(12), hexBytes("00 00 00 00"))});
    // With coloursUsed 0 at 8 bits, 256 entries or 1024 bytes are expected, but only 4 bytes
    // follow the header.
    cases.push_back({"PaletteBeyondTheFile", bmpFile(1, 1, 8, 0, 0, {}, hexBytes("00 00 00 00"))});
    std::vector<uint8_t> headerPastEnd = bmpFile(1, 1, 24, 0, 0, {}, hexBytes("00 00 00 00"));
    // Bytes 14 and 15 are the low half of the info header's size, which turns from 40 into 65535.
    headerPastEnd[14] = 0xFF;
    headerPastEnd[15] = 0xFF;
    cases.push_back({"HeaderPastTheEnd", headerPastEnd});
    std::vector<uint8_t> offsetPastEnd = bmpFile(1, 1, 24, 0, 0, {}, hexBytes("00 00 00 00"));
    // Byte 13 is the top byte of the pixel offset, so 0x36 becomes 0x7F000036, far beyond the
    // file.
    offsetPastEnd[13] = 0x7F;
    cases.push_back({"PixelOffsetPastTheEnd", offsetPastEnd});
    cases.push_back({"Empty", {}});
    return cases;
}

TEST(BmpImageCodec, RefusesFilesThatDoNotHoldWhatTheySay) {
    for (const RefuseCase& c : refusals())
        EXPECT_FALSE(BmpImageCodec::decode(c.file.data(), c.file.size())) << c.name;
}

TEST(BmpImageCodec, ReadsTheOldestHeaderWithThreeBytePaletteEntries) {
    // 12-byte header: 16-bit width and height, then planes and depth.
    std::vector<uint8_t> file = hexBytes(
        "42 4D 24 00 00 00 00 00 00 00 20 00 00 00"
        "0C 00 00 00  02 00 01 00  01 00 08 00");
    // All 256 entries are present, each with three bytes and no fourth filler byte as in the later
    // header.
    std::vector<uint8_t> tail = std::vector<uint8_t>(256 * 3, 0);
    tail[3] = 0xFF;  // entry 1: blue
    file.insert(file.end(), tail.begin(), tail.end());
    // The rows begin after 14 + 12 + 768 = 794 bytes, or 0x031A. The value in the hex text did not
    // count the palette, so its two low bytes are replaced by 1A 03; the upper two are already
    // zero.
    const uint32_t offset = static_cast<uint32_t>(file.size());
    file[10] = static_cast<uint8_t>(offset);
    file[11] = static_cast<uint8_t>(offset >> 8);
    // Indexes 1 and 0, then two bytes of padding: a blue pixel followed by a black one.
    std::vector<uint8_t> row = hexBytes("01 00 00 00");
    file.insert(file.end(), row.begin(), row.end());
    std::optional<ClipboardPixels> px = BmpImageCodec::decode(file.data(), file.size());
    ASSERT_TRUE(px);
    EXPECT_EQ(toHex(px->rgbx), "00 00 FF FF 00 00 00 FF");
}

TEST(BmpImageCodec, WritesA24BitBottomUpFileThatReadsBack) {
    ClipboardPixels px;
    px.width = 2;
    px.height = 2;
    // The fourth byte of each pixel is 0 here on purpose: the 24-bit file has no place for it, and
    // decoding gives FF instead.
    px.rgbx = hexBytes("FF 00 00 00  00 00 FF 00  10 20 30 00  40 50 60 00");
    // Each row is 6 bytes padded to 8, so two rows take 16 and the file is 54 + 16 = 70 bytes,
    // 0x46 in its size field.
    std::vector<uint8_t> file = BmpImageCodec::encode(px);
    EXPECT_EQ(toHex(file),
              toHex(hexBytes("42 4D 46 00 00 00  00 00 00 00  36 00 00 00"  // file header, 70 bytes
                             "28 00 00 00  02 00 00 00  02 00 00 00  01 00  18 00"
                             "00 00 00 00  10 00 00 00  13 0B 00 00  13 0B 00 00"
                             "00 00 00 00  00 00 00 00"
                             "30 20 10  60 50 40  00 00"  // bottom row first, B, G, R
                             "00 00 FF  FF 00 00  00 00")));
    std::optional<ClipboardPixels> back = BmpImageCodec::decode(file.data(), file.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(toHex(back->rgbx), "FF 00 00 FF 00 00 FF FF 10 20 30 FF 40 50 60 FF");
    // With no pixels the result is an empty vector, not a file made of headers alone.
    EXPECT_TRUE(BmpImageCodec::encode(ClipboardPixels()).empty());
}

}  // namespace
