#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "renderer/CaretRIP.h"
#include "renderer/gfxFontClientRIP.h"

namespace {

struct Record {
    uint32_t index;
    int32_t width, height, top, left, advance;
    std::vector<uint8_t> rows;  // |height| rows of whole 32-bit words
};

std::vector<uint8_t> block(const std::vector<Record>& records) {
    std::vector<uint8_t> out;
    for (const Record& r : records) {
        const int32_t v[6] = {static_cast<int32_t>(r.index), r.width, r.height, r.top, r.left, r.advance};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
        out.insert(out.end(), p, p + sizeof v);
        out.insert(out.end(), r.rows.begin(), r.rows.end());
    }
    return out;
}

using Points = std::set<std::pair<int64_t, int64_t>>;

Points inked(const gfxFontClientRIP::Mask& m) {
    Points out;
    if (!m.bytes) return out;
    for (int64_t y = 0; y < m.rect.height(); ++y)
        for (int64_t x = 0; x < m.rect.width(); ++x)
            if (m.bytes[y * m.pitch + x] == 1) out.insert({x + m.rect.left, y + m.rect.top});
    return out;
}

Points run(gfxFontClientRIP& font, std::vector<int64_t> idx, std::vector<int64_t> xs,
           std::vector<int64_t> ys) {
    const RenderRect bounds{0, 0, 31, 15};
    return inked(font.rasterizeRun(idx.size(), idx.data(), xs.size(), xs.data(), ys.size(), ys.data(),
                                   &bounds, bounds));
}

// Width 9, height 2: rows of 4 bytes; 0x80 0x80 sets columns 0 and 8.
const Record kNine{7, 9, 2, 0, 0, 12, {0x80, 0x80, 0, 0, 0x80, 0x80, 0, 0}};

TEST(Glyphs, RecordsAndSlots) {
    gfxFontClientRIP font;
    font.createCache(1024);
    font.createCache(8);  // a second call keeps the first table
    EXPECT_EQ(font.getCacheSize(), 1024u);
    const std::vector<uint8_t> b = block({{5000, 9, 2, 0, 0, 0, std::vector<uint8_t>(8, 0xFF)}, kNine});
    EXPECT_EQ(b.size(), 2u * (24 + 8));
    EXPECT_TRUE(font.addGlyphs(2, b.data(), b.size()));
    ASSERT_NE(font.getGlyph(7), nullptr);
    EXPECT_EQ(font.getGlyph(7)->advance, 12);
    EXPECT_EQ(run(font, {7}, {0}, {0}), (Points{{0, 0}, {8, 0}, {0, 1}, {8, 1}}));

    // The same index again replaces metrics and bitmap.
    const std::vector<uint8_t> again = block({{7, 1, 1, 0, 0, 3, {0x80, 0, 0, 0}}});
    font.addGlyphs(1, again.data(), again.size());
    EXPECT_EQ(font.getGlyph(7)->advance, 3);
    EXPECT_EQ(run(font, {7}, {4}, {2}), (Points{{4, 2}}));
    // Indexes that name no glyph are skipped.
    EXPECT_EQ(run(font, {1, 99999, -1}, {0}, {0}), Points());
}

TEST(Glyphs, RecordsThatDoNotFitEndTheLoad) {
    gfxFontClientRIP font;
    font.createCache(16);
    std::vector<uint8_t> b = block({{1, 1, 1, 0, 0, 0, {0x80, 0, 0, 0}}, kNine});
    b.resize(b.size() - 1);  // the second bitmap is one byte short
    font.addGlyphs(5, b.data(), b.size());
    EXPECT_NE(font.getGlyph(1), nullptr);
    EXPECT_EQ(font.getGlyph(7), nullptr);
    // A height far beyond the block is refused before anything is copied.
    const std::vector<uint8_t> huge = block({{2, 0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 0, {}}});
    font.addGlyphs(1, huge.data(), huge.size());
    EXPECT_EQ(font.getGlyph(2), nullptr);
}

TEST(Glyphs, Placement) {
    gfxFontClientRIP font;
    font.createCache(16);
    // Glyph 1: one ink pixel, advance 5, left offset 1. Glyph 2: advance 4, left
    // offset 3. Glyph 3: height 0, advance 6. Glyph 4: 2 rows, top offset 2.
    const std::vector<uint8_t> b = block({{1, 1, 1, 0, 1, 5, {0x80, 0, 0, 0}},
                                          {2, 1, 1, 0, 3, 4, {0x80, 0, 0, 0}},
                                          {3, 8, 0, 0, 0, 6, {}},
                                          {4, 1, 2, 2, 0, 0, {0x80, 0, 0, 0, 0x80, 0, 0, 0}}});
    font.addGlyphs(4, b.data(), b.size());
    struct Case {
        const char* name;
        std::vector<int64_t> idx, xs, ys;
        Points ink;
    } cases[] = {
        // x of the second glyph: 2 + advance 5 + (3 - 1).
        {"advanceAndLeftOffsets", {1, 2}, {2}, {3}, {{2, 3}, {9, 3}}},
        {"ownXPositions", {1, 2}, {2, 20}, {3}, {{2, 3}, {20, 3}}},
        {"ownYPositions", {1, 2}, {2, 6}, {3, 7}, {{2, 3}, {6, 7}}},
        // One x and two y positions: x stays.
        {"xStaysWithSeveralY", {1, 2}, {2}, {3, 7}, {{2, 3}, {2, 7}}},
        // The empty glyph draws nothing but moves the next one by its advance.
        {"emptyGlyphAdvances", {3, 1}, {0}, {0}, {{7, 0}}},
        // Top offset 2 = height: the bottom row lands just above y.
        {"topOffsetEqualsHeight", {4}, {5}, {6}, {{5, 4}, {5, 5}}},
        {"missingGlyphIsNotPlaced", {1, 9, 2}, {2}, {3}, {{2, 3}, {9, 3}}},
        {"inkOutsideIsDropped", {4}, {40}, {1}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(font, c.idx, c.xs, c.ys), c.ink) << c.name;
}

TEST(Glyphs, MaskCoversOnlyTheVisiblePart) {
    gfxFontClientRIP font;
    font.createCache(4);
    const std::vector<uint8_t> b = block({{1, 1, 1, 0, 0, 0, {0x80, 0, 0, 0}}});
    font.addGlyphs(1, b.data(), b.size());
    const int64_t idx[1] = {1}, xs[1] = {1000}, ys[1] = {1000};
    const RenderRect bounds{-5000, -5000, 0x7FFFFFFF, 0x7FFFFFFF};
    const RenderRect visible{-4000, -4000, -3990, -3990};
    auto mask = font.rasterizeRun(1, idx, 1, xs, 1, ys, &bounds, visible);
    ASSERT_TRUE(mask.bytes);
    EXPECT_EQ(mask.rect, visible);
    EXPECT_EQ(inked(mask), (Points{{-4000, -4000}}));
    // Missing arguments give no mask.
    EXPECT_FALSE(font.rasterizeRun(1, nullptr, 1, xs, 1, ys, &bounds, visible).bytes);
    EXPECT_FALSE(font.rasterizeRun(1, idx, 1, xs, 1, ys, nullptr, visible).bytes);
    EXPECT_FALSE(font.rasterizeRun(1, idx, 0, xs, 1, ys, &bounds, visible).bytes);
}

TEST(Carets, DrawNothingAndReportZeros) {
    CaretRIP caret;
    EXPECT_TRUE(caret.create(1, 2, 3));
    caret.update(1, 2, 3, 4, 5, 6, 7);
    AbstractDCCaret::State state;
    state.values[0] = 9;
    EXPECT_TRUE(caret.getState(state));
    for (int64_t v : state.values) EXPECT_EQ(v, 0);
}

}  // namespace
