/*
 * Draws onto small in-memory surfaces and compares the resulting pixels with values worked out by
 * hand. Most tests build a surface, make it the target of a gfxGraphicsRIP, set pen, pattern or
 * mode, draw once and read the pixels back; a few call PixelFormat and RasterEngine directly on
 * plain arrays. With a null target the drawing goes to a TestRenderSession instead, whose dirty
 * list records the invalidated rectangles. Fill, text and clip-region rectangles include their
 * right and bottom edges, while drawSurface clips and dirty rectangles exclude them, so expected
 * values must follow the convention of the call under test.
 */
#include "renderer/RasterEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RendererStandIns.h"
#include "renderer/PixelFormat.h"
#include "renderer/gfxFontClientRIP.h"
#include "renderer/gfxGraphicsRIP.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

using Pixels = std::vector<uint32_t>;

// Views the surface as one 32-bit word per pixel. MonochromeConversions relies on this even for a
// 1-bit surface, whose pixels read back as 0 or 0xFFFFFFFF.
uint32_t* pixelsOf(AbstractgfxSurface& s) { return static_cast<uint32_t*>(s.getPixels(nullptr, nullptr)); }

// Fills w * h words in one go, which relies on rows following each other without padding. The
// caller owns the surface and has to keep it alive while a graphics object draws on it.
std::unique_ptr<gfxSurfaceRIP> surface(int w, int h, uint32_t fill) {
    std::unique_ptr<gfxSurfaceRIP> s(new gfxSurfaceRIP());
    s->createSurface(w, h, 32);
    std::fill_n(pixelsOf(*s), w * h, fill);
    return s;
}

// The list must not hold more than w * h values, or the copy would run past the pixels; a shorter
// list leaves the rest at 0.
std::unique_ptr<gfxSurfaceRIP> surfaceOf(int w, int h, const Pixels& p) {
    auto s = surface(w, h, 0);
    std::copy(p.begin(), p.end(), pixelsOf(*s));
    return s;
}

Pixels all(AbstractgfxSurface& s) {
    uint32_t* p = pixelsOf(s);
    return Pixels(p, p + s.getWidth() * s.getHeight());
}

// Pixel coordinates that differ from the fill.
std::set<std::pair<int, int>> painted(AbstractgfxSurface& s, uint32_t fill) {
    // A pixel painted in exactly the fill value cannot be told from an untouched one, so callers
    // choose a fill that differs from what they draw.
    std::set<std::pair<int, int>> out;
    uint32_t* p = pixelsOf(s);
    for (int y = 0; y < s.getHeight(); ++y)
        for (int x = 0; x < s.getWidth(); ++x)
            if (p[y * s.getWidth() + x] != fill) out.insert({x, y});
    return out;
}

// In the 16-bit rows each colour byte shrinks to five bits, and the values fit (byte - 7) / 8, not
// below zero: 0x56 gives 9, 0x34 gives 5, 0x12 gives 1, 0x0F gives 1, and 0x07 and 0x06 give 0. A
// plain shift by three would give 10, 6 and 2 for the first three. The last row is an unknown
// format: its pixel is 0, yet it still reports 32 bits and an alpha mask.
TEST(PixelFormats, ColoursAsPixels) {
    const struct {
        uint32_t format, colour, pixel, bits, alpha;
    } cases[] = {
        {0x41424752, 0x123456, 0xFF123456, 32, 0xFF000000},
        {0x42475241, 0x123456, 0xFF563412, 32, 0xFF000000},
        {0x52474241, 0x123456, 0x563412FF, 32, 0x000000FF},
        {0x4C353535, 0x123456, 0xA4A1, 16, 0x8000},
        {0x35353531, 0x123456, 0x4943, 16, 0x0001},
        {0x4C353535, 0xFF0706, 0x801F, 16, 0x8000},
        {0x4C353535, 0x0F0F0F, 0x8421, 16, 0x8000},
        {0x12345678, 0x123456, 0, 32, 0x000000FF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PixelFormat::colourToPixel(c.colour, c.format), c.pixel) << std::hex << c.format;
        EXPECT_EQ(PixelFormat::bitsPerPixel(c.format), c.bits) << std::hex << c.format;
        EXPECT_EQ(PixelFormat::alphaMask(c.format), c.alpha) << std::hex << c.format;
    }
}

// Three operations share one row of four 16-bit pixels, hence the pitch of 8 bytes. Mode 2 writes
// 0x0000FF over pixels 0 and 1 as 0xFC00 (alpha bit plus 31 in the top field), replacing the old
// 0x1234. Mode 4 inverts pixel 3 from 0 to 0xFFFF. The mask then sets pixel 2 to 0xFF0000, which
// is 0x801F because the high colour byte lands in the low field.
TEST(PixelFormats, SixteenBitFillsAndMasks) {
    uint16_t row[4] = {0, 0x1234, 0, 0};
    RasterEngine::ropRow({0, 0, 1, 0}, reinterpret_cast<uint8_t*>(row), 8, 0x4C353535, nullptr, nullptr, 0, 0,
                         2, 0x0000FF, 0);
    RasterEngine::ropRow({3, 0, 3, 0}, reinterpret_cast<uint8_t*>(row), 8, 0x4C353535, nullptr, nullptr, 0, 0,
                         4, 0, 0);
    const uint8_t mask[1] = {1};
    RasterEngine::maskBlit({2, 0, 2, 0}, reinterpret_cast<uint8_t*>(row), 8, 0x4C353535, mask, 0, 0, 1,
                           0xFF0000);
    EXPECT_EQ(row[0], 0xFC00);
    EXPECT_EQ(row[1], 0xFC00);
    EXPECT_EQ(row[2], 0x801F);
    EXPECT_EQ(row[3], 0xFFFF);
}

// Each result combines pen and pixel bit by bit. Mode 5 is AND: 0xF0 & 0x12 = 0x10, 0xF0 & 0x34 =
// 0x30, 0xF0 & 0x56 = 0x50. Mode 13 is XOR: 0xE2, 0xC4, 0xA6. Alpha takes no part and ends as
// 0xFF, even where inverting would clear it. Modes outside the table's 0 to 15, here 16 and -1,
// behave like mode 2 and copy the pen.
TEST(RasterModes, EveryBinaryMode) {
    // Pen 0xF0F0F0 over the pixel 0xFF123456.
    const struct {
        int32_t mode;
        uint32_t result;
    } cases[] = {{0, 0xFF000000},  {1, 0xFFFFFFFF},  {2, 0xFFF0F0F0},  {3, 0xFF0F0F0F},  {4, 0xFFEDCBA9},
                 {5, 0xFF103050},  {6, 0xFFEFCFAF},  {7, 0xFFE0C0A0},  {8, 0xFF020406},  {9, 0xFFF2F4F6},
                 {10, 0xFF0D0B09}, {11, 0xFFFDFBF9}, {12, 0xFF1F3F5F}, {13, 0xFFE2C4A6}, {14, 0xFF1D3B59},
                 {15, 0xFF123456}, {16, 0xFFF0F0F0}, {-1, 0xFFF0F0F0}};
    for (const auto& c : cases) {
        auto s = surface(4, 4, 0xFF123456);
        gfxGraphicsRIP gc;
        gc.setTarget(s.get());
        gc.setForegroundColor(0xF0F0F0);
        gc.setRasterMode(c.mode);
        // The corners are inclusive, so 0 to 3 covers all 16 pixels of the 4 × 4 surface.
        gc.fillRectangle(0, 0, 3, 3);
        EXPECT_EQ(all(*s), Pixels(16, c.result)) << "mode " << c.mode;
    }
}

// The first inversion gives 0xFFEDCBA9 and the second 0xFF123456: the colour bits return, while
// alpha stays at 0xFF after starting at 0.
TEST(RasterModes, InvertTwiceRestoresAndBlackIgnoresThePen) {
    auto s = surface(4, 4, 0x00123456);  // no alpha: mode 4 restores only the colour bits
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.setRasterMode(4);
    gc.fillRectangle(0, 0, 3, 3);
    gc.fillRectangle(0, 0, 3, 3);
    EXPECT_EQ(all(*s), Pixels(16, 0xFF123456));
    gc.setRasterMode(0);
    // The pen is set after mode 0 on purpose: black must win whichever of the two was set last.
    gc.setForegroundColor(0x0000FF);
    gc.fillRectangle(0, 0, 3, 3);
    EXPECT_EQ(all(*s), Pixels(16, 0xFF000000));
}

// Rectangles are cut to the target and then to each clip rectangle, with both edges inclusive: {2,
// 1, 10, 1} on four columns leaves columns 2 and 3. A rectangle whose right lies left of its left
// draws nothing. Two clips act as a union, so the gap between columns 0 and 3 stays untouched.
TEST(Fills, ClippingAndClipRectangles) {
    const uint32_t F = 0xFF111111, R = 0xFF0000FF;
    struct Case {
        const char* name;
        RenderRect rect;
        std::vector<RenderRect> clips;
        std::set<std::pair<int, int>> painted;
    } cases[] = {
        {"onePixel", {1, 1, 1, 1}, {}, {{1, 1}}},
        {"cutAtLastColumn", {2, 1, 10, 1}, {}, {{2, 1}, {3, 1}}},
        {"negativeEdges", {-5, -5, 0, 0}, {}, {{0, 0}}},
        {"outside", {4, 0, 9, 3}, {}, {}},
        {"inverted", {3, 0, 2, 0}, {}, {}},
        {"twoClips", {0, 0, 3, 0}, {{0, 0, 0, 3}, {3, 0, 3, 3}}, {{0, 0}, {3, 0}}},
    };
    for (const Case& c : cases) {
        auto s = surface(4, 4, F);
        gfxGraphicsRIP gc;
        gc.setTarget(s.get());
        gc.setForegroundColor(0x0000FF);
        // A count of 0 means no clipping at all, not an empty region; the cases without clips
        // depend on it.
        gc.SetClipRegion(c.clips.size(), c.clips.data());
        gc.fillRectangle(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom);
        EXPECT_EQ(painted(*s, F), c.painted) << c.name;
        for (auto& p : c.painted) EXPECT_EQ(pixelsOf(*s)[p.second * 4 + p.first], R) << c.name;
    }
}

// The pattern pixel is (x - origin) modulo the pattern size, and negative differences must wrap
// upwards. With the origin at (1, 1), target pixel (0, 0) reads pattern pixel (1, 1) = 0x31 and
// target pixel (1, 0) reads (0, 1) = 0x21, after which the pair repeats.
TEST(Fills, PatternTilesFromItsOrigin) {
    // Pattern pixel (x, y) is 0x10 * (y * 2 + x) + 1 in red.
    auto pattern = surfaceOf(2, 2, {0xFF000001, 0xFF000011, 0xFF000021, 0xFF000031});
    auto s = surface(4, 4, 0xFF000000);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.setPattern(pattern.get());
    gc.setPatternOrg(1, 1);
    gc.fillRectangle(0, 0, 3, 0);
    EXPECT_EQ(Pixels(pixelsOf(*s), pixelsOf(*s) + 4),
              (Pixels{0xFF000031, 0xFF000021, 0xFF000031, 0xFF000021}));

    // Modes 0 and 1 never read the pattern.
    gc.setRasterMode(1);
    gc.fillRectangle(0, 1, 3, 1);
    EXPECT_EQ(Pixels(pixelsOf(*s) + 4, pixelsOf(*s) + 8), Pixels(4, 0xFFFFFFFF));
}

// The leftmost pixel sits in the top bit of the first byte, so 0x40 leaves pixel 0 clear and sets
// pixel 1. Clear bits take the foreground colour and set bits the background colour.
TEST(Fills, MonochromePatternPicksForegroundForItsBlackPixels) {
    gfxSurfaceRIP mono;
    const uint8_t bits[4] = {0x40, 0, 0, 0};  // pixel 1 set: white
    mono.createDefinedSurface(2, -1, 4, 1, 0, nullptr, bits);
    auto s = surface(2, 1, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.setPattern(&mono);
    gc.setForegroundColor(0x0000FF);
    gc.setBackgroundColor(0x00FF00);
    gc.fillRectangle(0, 0, 1, 0);
    EXPECT_EQ(all(*s), (Pixels{0xFF0000FF, 0xFF00FF00}));
}

TEST(Fills, PushPixelsDrawsWhereTheMaskIsSet) {
    // Any non-zero mask word counts as set, including one with only alpha bits. Mask pixels (1, 0)
    // and (0, 1) land at (2, 1) and (1, 2) because the rectangle starts at (1, 1).
    auto mask = surfaceOf(2, 2, {0, 5, 0xFF000000, 0});
    auto s = surface(4, 4, 0xFF111111);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.setForegroundColor(0x0000FF);
    gc.setRasterMode(0);  // with a mask the pen is not forced to black
    EXPECT_TRUE(gc.PushPixels(mask.get(), {1, 1, 3, 3}));
    EXPECT_EQ(painted(*s, 0xFF111111), (std::set<std::pair<int, int>>{{2, 1}, {1, 2}}));
    EXPECT_EQ(pixelsOf(*s)[1 * 4 + 2], 0xFF0000FFu);
    EXPECT_FALSE(gc.PushPixels(nullptr, {0, 0, 1, 1}));
}

// A line is split into runs, each filled as a rectangle two pixels thick. For (0, 0) to (3, 1) the
// first run covers columns 0 and 1 on row 0, widened to columns 0 to 2 and rows 0 to 1; as a dirty
// rectangle that is {0, 0, 3, 2}. Slanted lines widen in their direction of travel, so the one
// going up and left reaches -1, whereas the upward vertical line still widens right and down.
// Dirty rectangles are not cut at the session's edge.
TEST(Lines, RunsOfRectangles) {
    struct Case {
        const char* name;
        int32_t x1, y1, x2, y2;
        std::vector<RenderRect> filled;  // as invalidated: right and bottom plus one
    } cases[] = {
        {"horizontal", 0, 0, 10, 0, {{0, 0, 12, 2}}},
        {"vertical", 2, 5, 2, 1, {{2, 1, 4, 7}}},
        {"shallowDownRight", 0, 0, 3, 1, {{0, 0, 3, 2}, {2, 1, 5, 3}}},
        {"shallowUpLeft", 3, 1, 0, 0, {{1, 0, 4, 2}, {-1, -1, 2, 1}}},
        {"steepDownRight", 0, 0, 1, 3, {{0, 0, 2, 3}, {1, 2, 3, 5}}},
        // Every run grows (2 o = k); the last one, at the end, steps back one.
        {"correctionEveryRun", 0, 0, 5, 3, {{0, 0, 3, 2}, {2, 1, 5, 3}, {4, 2, 7, 4}, {5, 3, 7, 5}}},
    };
    for (const Case& c : cases) {
        TestRenderSession session(30, 0, 0, 40, 40);
        gfxGraphicsRIP gc;
        gc.setSession(30);
        // With no target surface the lines go to session 30, which makes the run rectangles
        // visible through its dirty list.
        gc.setTarget(nullptr);
        const int64_t points[4] = {c.x1, c.y1, c.x2, c.y2};
        // The count is in points, not in values: two points take four interleaved x and y numbers.
        gc.DrawPolyline(2, points);
        std::vector<RenderRect> expect;
        for (const RenderRect& r : c.filled) expect.push_back({r.left, r.top, r.right, r.bottom});
        // Has to be an ASSERT: the loop below indexes both lists by the expected size.
        ASSERT_EQ(session.dirty.size(), expect.size()) << c.name;
        for (size_t i = 0; i < expect.size(); ++i) {
            EXPECT_EQ(session.dirty[i], expect[i]) << c.name << " run " << i;
        }
    }
}

// No pen is chosen here. Drawn pixels get alpha 0xFF, so even a black one would differ from the
// fill 0.
TEST(Lines, PixelsOfTheTwoExamples) {
    auto s = surface(16, 4, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.DrawLine(0, 0, 10, 0);
    std::set<std::pair<int, int>> expect;
    for (int x = 0; x <= 11; ++x) expect.insert({x, 0}), expect.insert({x, 1});
    EXPECT_EQ(painted(*s, 0), expect);

    auto t = surface(8, 4, 0);
    gc.setTarget(t.get());
    gc.DrawLine(0, 0, 3, 1);
    expect.clear();
    for (int x = 0; x <= 2; ++x) expect.insert({x, 0}), expect.insert({x, 1});
    // The two runs share pixel (2, 1); the set absorbs the duplicate.
    for (int x = 2; x <= 4; ++x) expect.insert({x, 1}), expect.insert({x, 2});
    EXPECT_EQ(painted(*t, 0), expect);
}

// One glyph of one ink pixel at column 0 of its only row.
std::unique_ptr<gfxFontClientRIP> dotFont() {
    std::unique_ptr<gfxFontClientRIP> font(new gfxFontClientRIP());
    font->createCache(16);
    int32_t rec[7] = {1, 1, 1, 0, 0, 2, 0};
    // Written through a byte pointer so that 0x80 is the first byte in memory whatever the
    // machine's byte order. Its top bit is the leftmost pixel.
    reinterpret_cast<uint8_t*>(&rec[6])[0] = 0x80;
    font->addGlyphs(1, reinterpret_cast<uint8_t*>(rec), sizeof rec);
    return font;
}

// Background mode 1 fills the bounds with the background colour before the ink shows on top; mode
// 0 paints the ink alone. Raster mode 15 would leave a fill's pixels unchanged but has no effect
// on text. Default clips have inclusive edges and cut both ink and background: {0, 1, 1, 1} keeps
// columns 0 and 1, and {2, 0, 3, 3} removes the ink at column 1.
TEST(Text, BackgroundModesAndClips) {
    const uint32_t F = 0xFF111111, INK = 0xFF0000FF, BG = 0xFF00FF00;
    struct Case {
        const char* name;
        int32_t backgroundMode;
        int32_t rasterMode;
        std::vector<RenderRect> defaultClips;
        Pixels row1;
    } cases[] = {
        {"transparent", 0, 2, {}, {F, INK, F, F}},
        {"opaque", 1, 2, {}, {BG, INK, BG, BG}},
        {"ignoresRasterMode", 1, 15, {}, {BG, INK, BG, BG}},
        {"defaultClip", 1, 2, {{0, 1, 1, 1}}, {BG, INK, F, F}},
        {"defaultClipCutsInk", 0, 2, {{2, 0, 3, 3}}, {F, F, F, F}},
    };
    auto font = dotFont();
    for (const Case& c : cases) {
        auto s = surface(4, 4, F);
        gfxGraphicsRIP gc;
        gc.setTarget(s.get());
        gc.setForegroundColor(0x0000FF);
        gc.setBackgroundColor(0x00FF00);
        gc.setBackgroundMode(c.backgroundMode);
        gc.setRasterMode(c.rasterMode);
        // The y position counts from the top of the bounds: 0 with a top of 1 puts the dot on row
        // 1.
        const int64_t idx[1] = {1}, xs[1] = {1}, ys[1] = {0};
        const RenderRect bounds{0, 1, 3, 1};
        gc.drawText(font.get(), 1, idx, c.defaultClips.size(), c.defaultClips.data(), 1, xs, 1, ys, &bounds);
        EXPECT_EQ(Pixels(pixelsOf(*s) + 4, pixelsOf(*s) + 8), c.row1) << c.name;
        EXPECT_EQ(Pixels(pixelsOf(*s), pixelsOf(*s) + 4), Pixels(4, F)) << c.name;
    }
}

// Unlike PushPixels, where any non-zero word draws, a mask byte must be exactly 1 here. The 2 at
// index 1 therefore leaves its pixel alone.
TEST(Text, MaskBytesOtherThanOneLeaveThePixel) {
    uint32_t row[4] = {1, 2, 3, 4};
    const uint8_t mask[4] = {1, 2, 0, 1};
    RasterEngine::maskBlit({0, 0, 3, 0}, reinterpret_cast<uint8_t*>(row), 16, 0x41424752, mask, 0, 0, 4,
                           0x0000FF);
    EXPECT_EQ(Pixels(row, row + 4), (Pixels{0xFF0000FF, 2, 3, 0xFF0000FF}));
}

TEST(Text, HostRectangleLargerThanTheTargetIsCut) {
    auto s = surface(4, 4, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.setForegroundColor(0x0000FF);
    auto font = dotFont();
    const int64_t idx[1] = {1}, xs[1] = {2}, ys[1] = {2};
    // A rectangle of 2^31 × 2^31 pixels would need an exabyte-sized mask.
    const RenderRect bounds{0, 0, 0x7FFFFFFF, 0x7FFFFFFF};
    // An opaque background would fill the whole surface, as the bounds cover it, and hide where
    // the dot went.
    gc.setBackgroundMode(0);
    gc.drawText(font.get(), 1, idx, 0, nullptr, 1, xs, 1, ys, &bounds);
    EXPECT_EQ(painted(*s, 0), (std::set<std::pair<int, int>>{{2, 2}}));
}

struct CopyFixture {
    std::unique_ptr<gfxSurfaceRIP> src, dst;
    gfxGraphicsRIP gc;
};

// A negative width runs leftwards from the given x, which names the first column used and not one
// past it: a target x of 3 with width -4 writes columns 3, 2, 1, 0. Mirroring the source instead
// gives the same picture. The shrink case uses equal pixels in each 2 × 2 block, so it does not
// depend on which pixel of a block is sampled.
TEST(Copies, StretchShrinkMirror) {
    const uint32_t a = 0xFF00000A, b = 0xFF00000B, c = 0xFF00000C, d = 0xFF00000D;
    struct Case {
        const char* name;
        int sw, sh;
        Pixels src;
        int32_t csw, csh, cdx, cdw, cdh;
        Pixels expected;  // 4 × 4
    } cases[] = {
        {"doubles", 2, 2, {a, b, c, d}, 2, 2, 0, 4, 4, {a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d}},
        {"mirrors", 4, 1, {a, b, c, d}, 4, 1, 3, -4, 1, {d, c, b, a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mirrorsSource",
         4,
         1,
         {a, b, c, d},
         -4,
         1,
         0,
         4,
         1,
         {d, c, b, a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"shrinks",
         4,
         4,
         {a, a, b, b, a, a, b, b, c, c, d, d, c, c, d, d},
         4,
         4,
         0,
         2,
         2,
         {a, b, 0, 0, c, d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& t : cases) {
        auto src = surfaceOf(t.sw, t.sh, t.src);
        auto dst = surface(4, 4, 0);
        gfxGraphicsRIP gc;
        gc.setTarget(dst.get());
        // A mirrored source has to start at its last column, here 3 for a width of 4.
        gc.drawSurface(t.csw < 0 ? t.sw - 1 : 0, 0, t.csw, t.csh, t.cdx, 0, t.cdw, t.cdh, src.get(), 0,
                       nullptr, 0);
        EXPECT_EQ(all(*dst), t.expected) << t.name;
    }
}

// Copying columns 0 to 2 onto 1 to 3 from left to right in place would spread the first pixel and
// give {1, 1, 1, 1}. The values also show that a plain copy keeps the source's alpha instead of
// forcing it to 0xFF.
TEST(Copies, OverlapWithinOneSurfaceReadsTheOldPixels) {
    auto s = surfaceOf(4, 1, {1, 2, 3, 4});
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.drawSurface(0, 0, 3, 1, 1, 0, 3, 1, s.get(), 0, nullptr, 0);
    EXPECT_EQ(all(*s), (Pixels{1, 1, 2, 3}));
}

// Without a pattern the foreground colour stands in for it: 0x00FF00 XOR 0x0000AA gives 0x00FFAA.
// Alpha is again forced to 0xFF, although XOR of two opaque pixels would clear it.
TEST(Copies, OperationsWithoutSourceOrWithPattern) {
    const uint32_t D = 0xFF0000AA;
    auto pattern = surface(2, 2, 0xFF0000F0);
    struct Case {
        const char* name;
        uint32_t rop;
        bool withPattern;
        uint32_t result;
    } cases[] = {
        {"destinationInverted", 0x550009, false, 0xFFFFFF55},
        {"patternCopyWithoutPattern", 0xF00021, false, 0xFF00FF00},
        {"patternCopy", 0xF00021, true, 0xFF0000F0},
        {"patternXorDestination", 0x5A0049, true, 0xFF00005A},
        {"patternXorWithoutPattern", 0x5A0049, false, 0xFF00FFAA},
        {"blackness", 0x000042, false, 0xFF000000},
        {"whiteness", 0xFF0062, false, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        auto dst = surface(4, 4, D);
        gfxGraphicsRIP gc;
        gc.setTarget(dst.get());
        gc.setForegroundColor(0x00FF00);
        if (c.withPattern) gc.setPattern(pattern.get());
        gc.setSourceRop(c.rop);
        // Without a source surface a source-less operation needs none.
        EXPECT_TRUE(gc.drawSurface(0, 0, 4, 4, 0, 0, 4, 4, nullptr, 0, nullptr, 0)) << c.name;
        EXPECT_EQ(all(*dst), Pixels(16, c.result)) << c.name;
    }
}

TEST(Copies, SimpleSourceOperations) {
    struct Case {
        uint32_t rop, result;
    } cases[] = {
        {0xCC0020, 0xFF0000CC}, {0xEE0086, 0xFF0000EE}, {0x8800C6, 0xFF000088}, {0x660046, 0xFF000066}};
    for (const Case& c : cases) {
        auto src = surface(4, 4, 0xFF0000CC);
        auto dst = surface(4, 4, 0xFF0000AA);
        gfxGraphicsRIP gc;
        gc.setTarget(dst.get());
        gc.setSourceRop(c.rop);
        gc.drawSurface(0, 0, 4, 4, 0, 0, 4, 4, src.get(), 0, nullptr, 0);
        EXPECT_EQ(all(*dst), Pixels(16, c.result)) << std::hex << c.rop;
    }
}

// With P = 0xF0, S = 0xCC and D = 0xAA in the red channel every operation's
// result is its own index.
TEST(Copies, EveryTernaryOperationYieldsItsIndex) {
    // The bytes 0xF0, 0xCC and 0xAA are 11110000, 11001100 and 10101010, so their eight bit
    // columns hold each combination of pattern, source and destination once. One pixel thus
    // exercises the whole truth table, and bit n of the result is bit n of the index.
    auto src = surface(4, 4, 0xFF0000CC);
    auto pattern = surface(4, 4, 0xFF0000F0);
    for (uint32_t index = 0; index < 256; ++index) {
        auto dst = surface(4, 4, 0xFF0000AA);
        gfxGraphicsRIP gc;
        gc.setTarget(dst.get());
        gc.setPattern(pattern.get());
        // The operation index sits in bits 16 to 23. The low word is left at 0 here, while other
        // tests pass codes with a non-zero low word and get the same kind of result.
        gc.setSourceRop(index << 16);
        gc.drawSurface(0, 0, 4, 4, 0, 0, 4, 4, src.get(), 0, nullptr, 0);
        for (uint32_t p : all(*dst)) {
            ASSERT_EQ(p & 0xFF, index) << "operation " << index;
            ASSERT_EQ(p >> 24, 0xFFu) << "operation " << index;
        }
    }
}

// The index tells what an operation depends on. If both hex digits are equal, as in 0x55, 0xCC and
// 0x00, the pattern has no influence; in 0xF0, 0x5A and 0xB8 they differ. Similarly, the source
// matters only if the two bit pairs within a digit differ, as in 0xC (11 and 00) but not in 0x5
// (01 and 01).
TEST(Copies, OperationClasses) {
    struct Case {
        uint32_t rop;
        bool source, pattern;
    } cases[] = {{0x550009, false, false}, {0xF00021, false, true}, {0x5A0049, false, true},
                 {0xCC0020, true, false},  {0xB8074A, true, true},  {0x000042, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(RasterEngine::usesSource(c.rop), c.source) << std::hex << c.rop;
        EXPECT_EQ(RasterEngine::usesPattern(c.rop), c.pattern) << std::hex << c.rop;
    }
}

TEST(Copies, MonochromeConversions) {
    gfxSurfaceRIP mono;
    const uint8_t bits[4] = {0x40, 0, 0, 0};
    mono.createDefinedSurface(2, -1, 4, 1, 0, nullptr, bits);
    auto colour = surface(2, 1, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(colour.get());
    gc.setBackgroundColor(0x00FF00);
    // For a monochrome source the last argument colours the clear bits and the background colour
    // the set ones; the foreground colour is not involved.
    gc.drawSurface(0, 0, 2, 1, 0, 0, 2, 1, &mono, 0, nullptr, 0x0000FF);
    EXPECT_EQ(all(*colour), (Pixels{0xFF0000FF, 0xFF00FF00}));

    gfxSurfaceRIP monoTarget;
    monoTarget.createSurface(2, 1, 1);
    auto src = surfaceOf(2, 1, {0xFF0000FF, 0xFF00FF00});
    gc.setTarget(&monoTarget);
    // In the other direction the pixel equal to the last argument becomes white and the other one
    // black. With the same arguments the two conversions are therefore not inverses: clear, set
    // comes back as set, clear.
    gc.drawSurface(0, 0, 2, 1, 0, 0, 2, 1, src.get(), 0, nullptr, 0x0000FF);
    EXPECT_EQ(all(monoTarget), (Pixels{0xFFFFFFFF, 0}));
}

TEST(Copies, SourceOutsideItsArrayAndOversizedCopies) {
    auto src = surfaceOf(2, 1, {1, 2});
    auto dst = surface(4, 1, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(dst.get());
    // Unscaled: only the part of the source inside its array is copied.
    gc.drawSurface(-1, 0, 4, 1, 0, 0, 4, 1, src.get(), 0, nullptr, 0);
    EXPECT_EQ(all(*dst), (Pixels{0, 1, 2, 0}));
    // Scaling with a side of 32768 or more draws nothing.
    auto big = surface(4, 1, 7);
    gc.setTarget(big.get());
    // The sizes differ in both calls, so both would scale. The first has the oversized side in the
    // destination and the second in the source; either one is enough to draw nothing.
    gc.drawSurface(0, 0, 2, 1, 0, 0, 40000, 1, src.get(), 0, nullptr, 0);
    gc.drawSurface(0, 0, 0x7FFFFFFF, 1, 0, 0, 4, 1, src.get(), 0, nullptr, 0);
    EXPECT_EQ(all(*big), Pixels(4, 7));
}

// The clip {1, 1, 3, 3} lets through columns and rows 1 and 2 only. The same numbers given to
// SetClipRegion would also include 3.
TEST(Copies, ClipRectanglesExcludeTheirRightAndBottomEdges) {
    auto src = surface(4, 4, 0xFF000001);
    auto dst = surface(4, 4, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(dst.get());
    const RenderRect clip{1, 1, 3, 3};
    gc.drawSurface(0, 0, 4, 4, 0, 0, 4, 4, src.get(), 1, &clip, 0);
    EXPECT_EQ(painted(*dst, 0), (std::set<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {2, 2}}));
}

TEST(Copies, ScreenCopyReadsTheBackingStore) {
    TestRenderSession session(31, -10, 0, 20, 20);
    auto& store = session.store();
    for (int y = 0; y < store.getHeight(); ++y)
        for (int x = 0; x < store.getWidth(); ++x)
            store.pixels()[y * store.getWidth() + x] = 0xFF000000 | (y << 8) | x;
    auto dst = surface(4, 4, 0);
    dst->setSession(31);
    dst->setWindowFlag(0);
    gfxGraphicsRIP gc;
    gc.setSession(31);
    gc.setTarget(dst.get());
    // The session starts at x = -10, so source x -8 is store column 2. With row 3 the first pixel
    // copied is 0xFF000302, and it lands at (1, 1).
    gc.drawSurface(-8, 3, 2, 2, 1, 1, 2, 2, nullptr, 0, nullptr, 0);
    EXPECT_EQ(all(*dst),
              (Pixels{0, 0, 0, 0, 0, 0xFF000302, 0xFF000303, 0, 0, 0xFF000402, 0xFF000403, 0, 0, 0, 0, 0}));

    // Sizes that differ copy their overlap unscaled: 3 × 1 of a 3 × 2 source
    // into a 4 × 1 destination.
    auto overlap = surface(4, 4, 0);
    overlap->setSession(31);
    overlap->setWindowFlag(0);
    gc.setTarget(overlap.get());
    gc.drawSurface(-10, 0, 3, 2, 0, 0, 4, 1, nullptr, 0, nullptr, 0);
    // Reads two rows, so that a wrongly copied second source row would show up.
    EXPECT_EQ(Pixels(pixelsOf(*overlap), pixelsOf(*overlap) + 8),
              (Pixels{0xFF000000, 0xFF000001, 0xFF000002, 0, 0, 0, 0, 0}));

    // A source far larger than the store copies the part inside it.
    auto whole = surface(4, 4, 0);
    whole->setSession(31);
    whole->setWindowFlag(0);
    gc.setTarget(whole.get());
    // The source starts two columns and two rows outside the store, so the target's first two rows
    // and columns stay untouched. Store pixel (0, 0) lands at (2, 2) and (1, 1) at (3, 3).
    gc.drawSurface(-12, -2, 0x40000000, 0x40000000, 0, 0, 0x40000000, 0x40000000, nullptr, 0, nullptr, 0);
    EXPECT_EQ(pixelsOf(*whole)[0], 0u);
    EXPECT_EQ(pixelsOf(*whole)[2 * 4 + 2], 0xFF000000u);
    EXPECT_EQ(pixelsOf(*whole)[3 * 4 + 3], 0xFF000101u);
}

// One short side is enough to skip the invalidation: the first copy is 100 high, but its width of
// 4 is under the threshold of 5. The second has both sides at 6 and is reported, with right and
// bottom one past the last pixel.
TEST(Copies, SmallUpdateModeSkipsTheInvalidation) {
    TestRenderSession session(32, 0, 0, 200, 200);
    session.smallUpdate = true;
    session.smallThreshold = 5;
    auto src = surface(100, 100, 0xFF000001);
    gfxGraphicsRIP gc;
    gc.setSession(32);
    gc.setTarget(nullptr);
    gc.drawSurface(0, 0, 4, 100, 0, 0, 4, 100, src.get(), 0, nullptr, 0);
    EXPECT_TRUE(session.dirty.empty());
    gc.drawSurface(0, 0, 6, 6, 10, 10, 6, 6, src.get(), 0, nullptr, 0);
    ASSERT_EQ(session.dirty.size(), 1u);
    EXPECT_EQ(session.dirty[0], (RenderRect{10, 10, 16, 16}));
    EXPECT_EQ(session.store().at(10, 10), 0xFF000001u);
}

}  // namespace

namespace {

// The same line on a small target and, moved, on a target that holds all of it:
// the small one must show exactly the corresponding part.
TEST(Lines, PartlyVisibleLinesMatchTheWholeLine) {
    // A fixed seed makes the lines the same on each run. The unsigned arithmetic wraps by
    // definition, and the shift leaves at most 24 bits, so the cast stays non-negative and the
    // result lies in -300 to 299.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>(seed >> 8) % 600 - 300;
    };
    // Moves coordinates from -300..299 to 50..649, so the whole line, thickness included, fits the
    // 704 × 704 surface.
    const int32_t shift = 350;
    for (int i = 0; i < 200; ++i) {
        const int32_t x1 = next(), y1 = next(), x2 = next(), y2 = next();
        auto small = surface(64, 48, 0), big = surface(704, 704, 0);
        gfxGraphicsRIP gc;
        gc.setTarget(small.get());
        gc.DrawLine(x1, y1, x2, y2);
        gc.setTarget(big.get());
        gc.DrawLine(x1 + shift, y1 + shift, x2 + shift, y2 + shift);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(pixelsOf(*small)[y * 64 + x], pixelsOf(*big)[(y + shift) * 704 + x + shift])
                    << x1 << "," << y1 << " to " << x2 << "," << y2 << " at " << x << "," << y;
            }
        }
    }
}

// With 2 o = k every run grows and the runs pass the line's end: they must stay
// at the end instead of running off backwards.
TEST(Lines, RunsPastTheEndStayAtTheEnd) {
    // 360 columns over 240 rows give a run length of 1 with remainder 120, and 2 * 120 = 240 makes
    // each run grow to 2. The columns are used up after 180 runs, and the remaining 60 have to
    // stay at column 359. Two-pixel thickness reaches 360, within the limit of 361.
    auto s = surface(400, 300, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    gc.DrawLine(0, 0, 359, 239);
    int maxX = 0;
    for (auto& p : painted(*s, 0)) maxX = std::max(maxX, p.first);
    EXPECT_LE(maxX, 361);
    EXPECT_GE(maxX, 359);
    EXPECT_NE(pixelsOf(*s)[239 * 400 + 359], 0u);
    // The same far from the pixels, with billions of runs.
    gc.DrawLine(-0x30000000 + 1, -0x20000000 + 1, 0, 0);
    gc.DrawLine(0, 0, 0x30000000 - 1, 0x20000000 - 1);
}

TEST(Lines, HostLinesOfBillionsOfRunsDrawOnlyTheirVisiblePart) {
    auto s = surface(16, 16, 0);
    gfxGraphicsRIP gc;
    gc.setTarget(s.get());
    // The x distance is 2^31, one more than a signed 32-bit integer holds, so the differences need
    // a wider type.
    gc.DrawLine(-0x40000000, -0x40000000 + 1, 0x40000000, 0x40000000);
    // The end is the largest 32-bit value, where adding the thickness would overflow as well. The
    // line changes column only once, far below the target, so it stays at x = 5 in the visible
    // rows.
    gc.DrawLine(5, 0, 6, 0x7FFFFFFF);
    EXPECT_NE(pixelsOf(*s)[8 * 16 + 8], 0u);
    EXPECT_NE(pixelsOf(*s)[2 * 16 + 5], 0u);
}

}  // namespace
