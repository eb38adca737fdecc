/*
 * Checks how pixel data becomes 32-bit pixel words, and where surfaces keep and report those
 * words. Raw, run-length coded or LZW-packed rows pass through a palette or a bit layout into the
 * surface. A cache in front of this step keeps the incoming bytes under an id, so a later surface
 * can be defined without sending them again. Surfaces tied to a window use the session's backing
 * store instead of their own pixels, and the link between window and surface is cleared when
 * either one is destroyed.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RendererStandIns.h"
#include "renderer/LzwDecoder.h"
#include "renderer/PaletteRecord.h"
#include "renderer/PixelDataCache.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint32_t>;

constexpr uint32_t A = 0xFF000000;  // alpha of every stored pixel

// Palette entry i is the colour i * 0x010101 (grey i), so a decoded index shows
// in every channel.
std::unique_ptr<PaletteRecord> greys(uint64_t count) {
    std::vector<uint32_t> colours(count);
    // The mask lets more than 256 entries be built: entry 256 is grey 0 again.
    for (uint64_t i = 0; i < count; ++i) colours[i] = static_cast<uint32_t>((i & 0xFF) * 0x010101);
    std::unique_ptr<PaletteRecord> p(new PaletteRecord());
    p->setEntries(count, colours.data(), 0);
    return p;
}
uint32_t grey(uint32_t i) { return A | (i * 0x010101); }

// Reads the words as one unbroken block, which fits off-screen surfaces, whose pitch is width
// times 4. A surface without pixels gives an empty list.
Pixels pixelsOf(gfxSurfaceRIP& s) {
    uint32_t format = 0;
    int64_t pitch = 0;
    auto* p = static_cast<uint32_t*>(s.getPixels(&format, &pitch));
    if (!p) return {};
    return Pixels(p, p + static_cast<size_t>(s.getWidth()) * s.getHeight());
}

// LZW codes packed least significant bit first.
Bytes packCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
    // Codes collect above the bits still waiting, and whole bytes leave from the bottom. 65, 259,
    // 258 at 9 bits each: 65 gives 0x41 and leaves one bit; 259 shifted by 1 gives 0x06 and leaves
    // two; 258 shifted by 2 gives 0x0A and leaves 0x04 as the last byte, padded with zero bits. A
    // code must fit its width, or its upper bits would run into the next one.
    Bytes out;
    uint64_t bits = 0;
    int n = 0;
    for (auto& c : codes) {
        bits |= static_cast<uint64_t>(c.first) << n;
        n += c.second;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(bits));
            bits >>= 8;
            n -= 8;
        }
    }
    if (n > 0) out.push_back(static_cast<uint8_t>(bits));
    return out;
}

// A negative height means the rows come top first, a positive one bottom first; the expected
// pixels are top first either way. Raw rows are padded to whole 32-bit words, so two 8-bit pixels
// take four bytes. Encoding 2 is run-length coding at 8 bits, encoding 1 at 4 bits, and encoding 4
// is LZW over raw rows.
struct TransferCase {
    const char* name;
    int32_t width, height, bits, encoding;
    uint64_t paletteSize;  // 0: no palette
    Bytes bytes;
    Pixels expected;  // top row first
};

class Transfers : public ::testing::TestWithParam<TransferCase> {};

// Creation returns true even when the bytes end early or the depth is unknown; pixels that were
// not reached stay 0, without alpha. An index the palette cannot answer gives opaque black
// instead.
TEST_P(Transfers, DecodeToPixelWords) {
    const TransferCase& c = GetParam();
    std::unique_ptr<PaletteRecord> palette = c.paletteSize ? greys(c.paletteSize) : nullptr;
    gfxSurfaceRIP s;
    EXPECT_TRUE(s.createDefinedSurface(c.width, c.height, static_cast<uint32_t>(c.bytes.size()), c.bits,
                                       c.encoding, palette.get(), c.bytes.data()));
    EXPECT_EQ(pixelsOf(s), c.expected);
    EXPECT_EQ(s.isMonochrome(), c.bits == 1);
}

const uint32_t W = 0xFFFFFFFF, K = 0xFF000000;

// In the run-length rows a pair is a count and a value; after a zero count, 0 ends the row, 1 ends
// the picture, 2 moves right and up, and a larger number introduces that many literal pixels,
// padded to an even number of bytes. rle8Move goes from the bottom left 2 right and 1 up, so its 9
// lands in the top row at column 2. rle8DroppedAtArrayEnd starts at column 2 of the bottom row:
// two of its four pixels fit and the others are dropped. For words555 a full 5-bit channel is 31 *
// 8 = 0xF8.
INSTANTIATE_TEST_SUITE_P(
    Rows, Transfers,
    ::testing::Values(
        // 1 bit: the fixed palette, whatever the host's holds.
        TransferCase{"mono", 3, -1, 1, 0, 16, {0xA0, 0, 0, 0}, {W, K, W}},
        TransferCase{"nibbles", 3, -1, 4, 0, 16, {0xAB, 0xC0, 0, 0}, {grey(10), grey(11), grey(12)}},
        TransferCase{
            "bytesBottomUp", 2, 2, 8, 0, 256, {1, 2, 0, 0, 3, 4, 0, 0}, {grey(3), grey(4), grey(1), grey(2)}},
        TransferCase{
            "bytesTopDown", 2, -2, 8, 0, 256, {1, 2, 0, 0, 3, 4, 0, 0}, {grey(1), grey(2), grey(3), grey(4)}},
        // Encoding 1 is raw for 8 bits, encoding 2 raw for 4 bits.
        TransferCase{"byteEncoding1IsRaw", 2, -1, 8, 1, 256, {7, 8, 0, 0}, {grey(7), grey(8)}},
        TransferCase{"nibbleEncoding2IsRaw", 2, -1, 4, 2, 16, {0x12, 0, 0, 0}, {grey(1), grey(2)}},
        TransferCase{"words555", 2, -1, 16, 0, 0, {0xFF, 0x7F, 0x1F, 0x00}, {0xFFF8F8F8, 0xFFF80000}},
        TransferCase{"bgrPaddedRowsBottomUp",
                     1,
                     2,
                     24,
                     0,
                     0,
                     {0x11, 0x22, 0x33, 0, 0x44, 0x55, 0x66, 0},
                     {0xFF445566, 0xFF112233}},
        TransferCase{"bgrx", 2, -1, 32, 0, 0, {1, 2, 3, 0x99, 4, 5, 6, 0x77}, {0xFF010203, 0xFF040506}},
        TransferCase{"indexBeyondPalette", 2, -1, 8, 0, 2, {1, 5, 0, 0}, {grey(1), K}},
        TransferCase{"noPalette", 1, -1, 8, 0, 0, {9, 0, 0, 0}, {K}},
        TransferCase{"paletteTooLarge", 1, -1, 8, 0, 300, {9, 0, 0, 0}, {K}},
        TransferCase{"bytesEndEarly", 2, -2, 8, 0, 256, {1, 2, 0, 0, 3}, {grey(1), grey(2), grey(3), 0}},
        TransferCase{"unknownDepth", 1, -1, -56, 0, 0, {1, 2, 3, 4}, {0}},
        // RLE8, always bottom-up.
        TransferCase{
            "rle8Run", 4, 2, 8, 2, 256, {3, 5, 0, 0, 0, 1}, {0, 0, 0, 0, grey(5), grey(5), grey(5), 0}},
        TransferCase{"rle8EndOfPicture", 4, 1, 8, 2, 256, {2, 5, 0, 1, 2, 6}, {grey(5), grey(5), 0, 0}},
        TransferCase{"rle8EndOfRow",
                     4,
                     2,
                     8,
                     2,
                     256,
                     {1, 7, 0, 0, 2, 8, 0, 1},
                     {grey(8), grey(8), 0, 0, grey(7), 0, 0, 0}},
        TransferCase{"rle8Move", 4, 2, 8, 2, 256, {0, 2, 2, 1, 1, 9, 0, 1}, {0, 0, grey(9), 0, 0, 0, 0, 0}},
        TransferCase{"rle8AbsolutePadded",
                     4,
                     1,
                     8,
                     2,
                     256,
                     {0, 3, 1, 2, 3, 0, 1, 4, 0, 1},
                     {grey(1), grey(2), grey(3), grey(4)}},
        TransferCase{"rle8SpillsIntoRowBelow",
                     4,
                     2,
                     8,
                     2,
                     256,
                     {0, 0, 6, 5, 0, 1},
                     {grey(5), grey(5), grey(5), grey(5), grey(5), grey(5), 0, 0}},
        TransferCase{"rle8DroppedAtArrayEnd",
                     4,
                     2,
                     8,
                     2,
                     256,
                     {0, 2, 2, 0, 4, 6, 0, 1},
                     {0, 0, 0, 0, 0, 0, grey(6), grey(6)}},
        TransferCase{"rle8StopsAboveTop", 2, 1, 8, 2, 256, {0, 0, 2, 3}, {0, 0}},
        // RLE4 wraps a run into the row above.
        TransferCase{"rle4RunWraps",
                     4,
                     2,
                     4,
                     1,
                     16,
                     {0, 2, 2, 0, 5, 0x12, 0, 1},
                     {grey(1), grey(2), grey(1), 0, 0, 0, grey(1), grey(2)}},
        TransferCase{"rle4RunStaysOnTopRow", 2, 1, 4, 1, 16, {3, 0x12, 0, 1}, {grey(1), grey(2)}},
        TransferCase{"rle4AbsoluteOddBytesPadded",
                     8,
                     1,
                     4,
                     1,
                     16,
                     {0, 5, 0x12, 0x34, 0x50, 0, 1, 0x66, 0, 1},
                     {grey(1), grey(2), grey(3), grey(4), grey(5), grey(6), 0, 0}},
        // LZW of raw rows: 65, 259, 258 gives three bytes 0x41.
        TransferCase{"lzwRawRow",
                     3,
                     -1,
                     8,
                     4,
                     256,
                     packCodes({{65, 9}, {259, 9}, {258, 9}}),
                     {grey(0x41), grey(0x41), grey(0x41)}}),
    [](const ::testing::TestParamInfo<TransferCase>& i) { return std::string(i.param.name); });

TEST(Surfaces, CreateSurfaceSizesAndFill) {
    gfxSurfaceRIP s;
    // The height's sign is dropped, and pixels are 4 bytes wide whatever depth is asked for, hence
    // a pitch of 10 * 4.
    EXPECT_TRUE(s.createSurface(10, -4, 8));
    EXPECT_EQ(s.getWidth(), 10);
    EXPECT_EQ(s.getHeight(), 4);
    EXPECT_EQ(pixelsOf(s), Pixels(40, 0xFF000000));
    uint32_t format = 0;
    int64_t pitch = 0;
    s.getPixels(&format, &pitch);
    EXPECT_EQ(format, 0x41424752u);
    EXPECT_EQ(pitch, 40);
    EXPECT_FALSE(s.isMonochrome());

    gfxSurfaceRIP mono;
    mono.createSurface(2, 2, 1);
    EXPECT_TRUE(mono.isMonochrome());
}

// Sizes beyond the rule make no pixel array; the answers stay as the callers expect.
TEST(Surfaces, SizesOutsideTheRuleMakeNothing) {
    // Height may be negative but width may not, and INT_MIN has no positive 32-bit counterpart.
    // 32767 passes as a single side, as the last surface shows, yet 32767 by 32767 is refused, so
    // the product is limited too. createSurface still returns true without pixels, while
    // createDefinedSurface returns false.
    struct Case {
        int32_t w, h;
    } cases[] = {{0, 5}, {5, 0}, {32768, 1}, {1, INT_MIN}, {-3, 4}, {32767, 32767}};
    for (const Case& c : cases) {
        gfxSurfaceRIP s;
        EXPECT_TRUE(s.createSurface(c.w, c.h, 32)) << c.w << "x" << c.h;
        EXPECT_EQ(s.getPixels(nullptr, nullptr), nullptr) << c.w << "x" << c.h;
        gfxSurfaceRIP d;
        const uint8_t byte = 0;
        EXPECT_FALSE(d.createDefinedSurface(c.w, c.h, 1, 8, 0, nullptr, &byte)) << c.w << "x" << c.h;
        EXPECT_EQ(d.getPixels(nullptr, nullptr), nullptr);
    }
    gfxSurfaceRIP edge;
    EXPECT_TRUE(edge.createSurface(32767, 2, 32));
    EXPECT_NE(edge.getPixels(nullptr, nullptr), nullptr);
}

TEST(Surfaces, DefinedSurfaceStartsTransparentAndLzwFailureKeepsIt) {
    gfxSurfaceRIP none;
    EXPECT_TRUE(none.createDefinedSurface(2, 1, 0, 32, 0, nullptr, nullptr));
    EXPECT_EQ(pixelsOf(none), Pixels(2, 0));

    // 300 while the next free code is 260.
    const Bytes bad = packCodes({{65, 9}, {66, 9}, {300, 9}, {258, 9}});
    gfxSurfaceRIP s;
    EXPECT_FALSE(s.createDefinedSurface(4, -1, static_cast<uint32_t>(bad.size()), 8, 4, nullptr, bad.data()));
    // The two valid codes before the bad one leave no trace in the pixels.
    EXPECT_EQ(pixelsOf(s), Pixels(4, 0));

    // A stream that writes past the raw rows fails too.
    const Bytes longer = packCodes({{65, 9}, {259, 9}, {260, 9}, {258, 9}});
    // One 8-bit pixel makes a raw row of 4 bytes. 65 writes one byte, 259 two and 260 three, six
    // in all.
    gfxSurfaceRIP t;
    EXPECT_FALSE(
        t.createDefinedSurface(1, -1, static_cast<uint32_t>(longer.size()), 8, 4, nullptr, longer.data()));
}

// Strides are bits rounded up to whole 32-bit words: 9 pixels of 4 bits are 36 bits, so two words
// or 8 bytes.
TEST(Surfaces, Stride) {
    struct Case {
        int64_t width, bits, stride;
    } cases[] = {{1, 1, 4}, {32, 1, 4}, {33, 1, 8},  {3, 4, 4},    {9, 4, 8},
                 {1, 8, 4}, {5, 8, 8},  {3, 24, 12}, {10, 32, 40}, {32767, 32, 131068}};
    for (const Case& c : cases) {
        EXPECT_EQ(AbstractgfxSurface::getStride(c.width, c.bits), c.stride) << c.width << " " << c.bits;
    }
}

// Each code carries the bit width it is written with, which must follow the width the decoder has
// reached. The output is compared only when decoding is expected to succeed.
struct LzwCase {
    const char* name;
    std::vector<std::pair<uint32_t, int>> codes;
    size_t outSize;
    bool ok;
    Bytes out;
};

std::vector<std::pair<uint32_t, int>> fullDictionary(std::vector<std::pair<uint32_t, int>> tail) {
    // 65 first, then one entry per code until the next free code is 4096.
    std::vector<std::pair<uint32_t, int>> codes{{65, 9}};
    // Each code after the first adds one entry, so these 3837 codes fill 259 to 4095. They also
    // write 3837 bytes; with the first 65 and the two bytes of entry 4095 that makes the 3840
    // expected below.
    for (int i = 259; i < 4096; ++i) codes.push_back({65, 9});
    // Code 256 widens the following codes by one bit. Four of them lead from 9 to 13 bits, the
    // least that can hold 4096.
    for (int w = 9; w < 13; ++w) codes.push_back({256, w});
    for (auto& c : tail) codes.push_back(c);
    return codes;
}

// Seven widening codes, written at 9 to 15 bits, bring the width to 16.
std::vector<std::pair<uint32_t, int>> widenTo16(std::vector<std::pair<uint32_t, int>> tail) {
    std::vector<std::pair<uint32_t, int>> codes{{65, 9}};
    for (int w = 9; w < 16; ++w) codes.push_back({256, w});
    for (auto& c : tail) codes.push_back(c);
    return codes;
}

// 256 widens, 257 resets and 258 ends, so the first free entry is 259. An entry is the previous
// string plus the first byte of the current one: 65, 66 makes 259 the string 0x41 0x42. A code
// equal to the next free entry is the previous string plus its own first byte, so 65, 259 writes
// three times 0x41; a higher code fails. A reset also returns the width to 9 bits. Input that runs
// out without an end code still succeeds. At 16 bits a further 256 fails, while 0xFFFF ends the
// stream.
TEST(Lzw, Codes) {
    const LzwCase cases[] = {
        {"nextFreeCode", {{65, 9}, {259, 9}, {258, 9}}, 16, true, {0x41, 0x41, 0x41}},
        {"resetFirst", {{257, 9}, {65, 9}, {258, 9}}, 16, true, {0x41}},
        {"entryFromPreviousString",
         {{65, 9}, {66, 9}, {259, 9}, {258, 9}},
         16,
         true,
         {0x41, 0x42, 0x41, 0x42}},
        {"aboveNextFree", {{65, 9}, {66, 9}, {300, 9}}, 16, false, {}},
        {"widenThenReset", {{256, 9}, {257, 10}, {65, 9}, {258, 9}}, 16, true, {0x41}},
        {"widenedCode", {{256, 9}, {65, 10}, {259, 10}, {258, 10}}, 16, true, {0x41, 0x41, 0x41}},
        {"noEndCodeKeepsOutput", {{65, 9}, {66, 9}}, 16, true, {0x41, 0x42}},
        {"outputFull", {{65, 9}, {259, 9}, {258, 9}}, 2, false, {}},
        {"fullDictionaryRejects4096", fullDictionary({{4096, 13}}), 1 << 16, false, {}},
        // Every entry is "AA": the previous string is always the single byte.
        {"fullDictionaryKeeps4095", fullDictionary({{4095, 13}, {258, 13}}), 1 << 16, true,
         Bytes(3840, 0x41)},
        {"widthStopsAt16", widenTo16({{256, 16}}), 16, false, {}},
        {"allOnesEndsAt16", widenTo16({{0xFFFF, 16}}), 16, true, {0x41}},
    };
    for (const LzwCase& c : cases) {
        const Bytes in = packCodes(c.codes);
        std::vector<uint8_t> out(c.outSize);
        LzwDecoder d;
        EXPECT_EQ(d.decode(in.data(), static_cast<int64_t>(in.size()), out.data(), out.size()), c.ok)
            << c.name;
        if (c.ok && !c.out.empty()) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + d.written()), c.out) << c.name;
        }
    }
    LzwDecoder d;
    uint8_t byte = 0;
    EXPECT_FALSE(d.decode(&byte, 0, &byte, 1));
    EXPECT_FALSE(d.decode(nullptr, 1, &byte, 1));
    EXPECT_FALSE(d.decode(&byte, 1, nullptr, 1));
}

// Origins are relative to the session's left edge at -1440: the window at 100 gives 100 + 1440 =
// 1540, and the screen surface, at 0, gives 1440. Size comes from the window.
TEST(Surfaces, OriginAndSizeFollowWindowAndSession) {
    TestRenderSession session(7, -1440, 0, 2880, 900);
    RecordingRenderWindow window(100, 50, 300, 200);
    gfxSurfaceRIP ws;
    ws.setSession(7);
    ws.attachWindow(&window);
    EXPECT_TRUE(ws.isWindowSurface());
    EXPECT_EQ(window.getAttachedSurface(), &ws);
    int64_t x = 0, y = 0;
    ws.getOrigin(&x, &y);
    EXPECT_EQ(x, 1540);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(ws.getWidth(), 300);
    EXPECT_EQ(ws.getHeight(), 200);
    uint32_t format = 0;
    int64_t pitch = 0;
    // The pointer is the start of the store, not the window's corner, so a caller must add the
    // origin. The store's rows are one pixel wider than the session, hence 2881.
    EXPECT_EQ(ws.getPixels(&format, &pitch), session.store().getPixels());
    EXPECT_EQ(pitch, 2881 * 4);

    session.screen().getOrigin(&x, &y);
    EXPECT_EQ(x, 1440);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(session.screen().getWidth(), 2880);
    EXPECT_EQ(session.screen().getHeight(), 900);

    gfxSurfaceRIP off;
    off.setSession(7);
    off.createSurface(2, 2, 32);
    off.getOrigin(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    gfxSurfaceRIP empty;
    empty.setSession(7);
    EXPECT_EQ(empty.getPixels(&format, &pitch), nullptr);
}

TEST(Surfaces, InvalidateRectGoesWhereTheSessionShowsIt) {
    TestRenderSession session(8, 0, 0, 100, 100);
    RecordingRenderWindow window(10, 20, 50, 50);
    gfxSurfaceRIP ws, off;
    ws.setSession(8);
    ws.attachWindow(&window);
    off.setSession(8);
    off.createSurface(4, 4, 32);

    // An off-screen surface reports nothing, so the first dirty entry comes from the window
    // surface: 1, 2, 3, 4 moved by the window's corner at 10, 20.
    off.invalidateRect(0, 0, 4, 4);
    ws.invalidateRect(1, 2, 3, 4);
    session.screen().invalidateRect(5, 6, 7, 8);
    ASSERT_EQ(session.dirty.size(), 2u);
    EXPECT_EQ(session.dirty[0], (RenderRect{11, 22, 13, 24}));
    EXPECT_EQ(session.dirty[1], (RenderRect{5, 6, 7, 8}));
    EXPECT_TRUE(window.calls.empty());

    // In seamless mode the window gets the rectangle in its own coordinates, the screen surface
    // reports to a separate list, and the dirty list no longer grows.
    session.seamless = true;
    ws.invalidateRect(1, 2, 3, 4);
    session.screen().invalidateRect(5, 6, 7, 8);
    EXPECT_EQ(window.calls, std::vector<std::string>{"invalidate 1 2 3 4"});
    ASSERT_EQ(session.screenInvalidations.size(), 1u);
    EXPECT_EQ(session.screenInvalidations[0], (RenderRect{5, 6, 7, 8}));
    EXPECT_EQ(session.dirty.size(), 2u);
}

TEST(Surfaces, WindowAndSurfaceForgetEachOther) {
    RecordingRenderWindow keep(0, 0, 1, 1);
    {
        gfxSurfaceRIP s;
        s.attachWindow(&keep);
        // Flag 0 does not reach the window; only 3 is recorded.
        s.setWindowFlag(0);
        s.setWindowFlag(3);
        EXPECT_EQ(keep.calls, std::vector<std::string>{"onSurfaceFlag 3"});
    }
    // The surface was destroyed first and cleared the window's pointer to it.
    EXPECT_EQ(keep.getAttachedSurface(), nullptr);

    gfxSurfaceRIP s;
    {
        RecordingRenderWindow w(0, 0, 1, 1);
        s.attachWindow(&w);
        RecordingRenderWindow second(0, 0, 1, 1);
        // Attaching a second window releases the first. Both windows end with this scope, and the
        // surface must then hold neither.
        s.attachWindow(&second);
        EXPECT_EQ(w.getAttachedSurface(), nullptr);
        EXPECT_EQ(s.getWindow(), &second);
    }
    EXPECT_EQ(s.getWindow(), nullptr);
    EXPECT_FALSE(s.isWindowSurface());
}

TEST(Palettes, EntriesGrowAndParametersEmpty) {
    PaletteRecord p;
    const uint32_t first[2] = {1, 2};
    const uint32_t more[3] = {7, 8, 9};
    EXPECT_TRUE(p.setEntries(2, first, 0));
    // Writing starts at index 1, so entry 0 stays, 2 is overwritten and the palette grows to 1 + 3
    // = 4 entries.
    EXPECT_TRUE(p.setEntries(3, more, 1));
    ASSERT_EQ(p.getEntryCount(), 4u);
    EXPECT_EQ(Pixels(p.getEntries(), p.getEntries() + 4), (Pixels{1, 7, 8, 9}));
    EXPECT_TRUE(p.setEntries(0, nullptr, 0));
    EXPECT_EQ(p.getEntryCount(), 4u);
    // Setting parameters drops the entries, so their pointer becomes null.
    p.setParameters(5, 6, 7);
    EXPECT_EQ(p.getEntryCount(), 0u);
    EXPECT_EQ(p.getEntries(), nullptr);
    EXPECT_EQ(p.getParameter(2), 7);
}

TEST(PixelDataCache, KeepReuseDiscard) {
    PixelDataCache cache;
    const Bytes row{1, 2, 3, 0x99};
    const Bytes other{4, 5, 6, 0};
    gfxSurfaceRIP a;
    // Kept: defined from the bytes and stored as a copy.
    EXPECT_TRUE(cache.defineSurface(a, 1, -1, 4, 32, 0, nullptr, row.data(), 5, 0, nullptr));
    EXPECT_EQ(pixelsOf(a), Pixels{0xFF010203});
    ASSERT_NE(cache.find(5), nullptr);
    EXPECT_EQ(cache.find(5)->used, 1);
    // The bytes are kept as they came, including the 0x99 that the decoded pixel replaces with
    // alpha.
    EXPECT_EQ(Bytes(cache.find(5)->bytes.get(), cache.find(5)->bytes.get() + 4), row);

    gfxSurfaceRIP b;
    EXPECT_TRUE(cache.defineSurface(b, 1, -1, 4, 32, 0, nullptr, other.data(), 6, 0, nullptr));
    EXPECT_EQ(cache.size(), 2u);

    // Reused: no bytes, the entry's values define the surface.
    gfxSurfaceRIP c;
    // The size, depth and encoding passed here are ignored in favour of the stored ones, so the
    // pixel equals that of the first surface.
    EXPECT_TRUE(cache.defineSurface(c, 0, 0, 0, 1, 4, nullptr, nullptr, 5, 0, nullptr));
    EXPECT_EQ(pixelsOf(c), Pixels{0xFF010203});

    // The discard list goes before the new entry is stored.
    const int32_t discard[2] = {5, 6};
    gfxSurfaceRIP d;
    EXPECT_TRUE(cache.defineSurface(d, 1, -1, 4, 32, 0, nullptr, other.data(), 6, 2, discard));
    EXPECT_EQ(cache.find(5), nullptr);
    ASSERT_NE(cache.find(6), nullptr);
    EXPECT_EQ(cache.size(), 1u);

    // A missing entry tells the caller to drop the surface.
    gfxSurfaceRIP e;
    EXPECT_FALSE(cache.defineSurface(e, 0, 0, 0, 1, 4, nullptr, nullptr, 5, 0, nullptr));
    // Without a cache id nothing is kept.
    gfxSurfaceRIP f;
    // Id 0 defines the surface but stores nothing, so the size stays at 1.
    EXPECT_TRUE(cache.defineSurface(f, 1, -1, 4, 32, 0, nullptr, row.data(), 0, 0, nullptr));
    EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
