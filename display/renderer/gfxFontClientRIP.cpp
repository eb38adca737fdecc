/*
 * Parses glyph records into a slot table and paints runs of those glyphs into a byte mask cut to
 * the visible area. createCache has to run first, because addGlyphs stores only into slots that
 * exist and steps over records for other slots. rasterizeRun then finds each glyph through
 * getGlyph and leaves out empty slots.
 */
#include "renderer/gfxFontClientRIP.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "renderer/RenderLimits.h"

namespace {

// Slots beyond this are never asked for; the bound keeps a wrong count from
// reserving gigabytes.
constexpr uint64_t kMaxSlots = 1u << 20;

// Records can start at any byte offset, so the value is copied out rather than read through an int
// pointer.
int32_t readInt(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

bool gfxFontClientRIP::createCache(uint64_t count) {
    // The first call fixes the size; later calls report success and change nothing.
    if (created_) return true;
    created_ = true;
    table_.resize(std::min(count, kMaxSlots));
    return true;
}

// A record is six 32-bit values followed by the bitmap rows. With width 33 and height 2 a row
// takes 8 bytes, so the record is 24 + 16 = 40 bytes long. A truncated record ends the loop;
// glyphs stored before it stay, and the result is still true.
bool gfxFontClientRIP::addGlyphs(uint64_t count, const uint8_t* block, uint64_t byteCount) {
    if (!block) return true;
    uint64_t pos = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // pos never exceeds byteCount, so this subtraction cannot wrap, whereas adding to pos
        // could.
        if (byteCount - pos < kRecordHeader) break;
        const uint8_t* rec = block + pos;
        const uint32_t index = static_cast<uint32_t>(readInt(rec));
        Glyph g;
        g.width = readInt(rec + 4);
        g.height = readInt(rec + 8);
        g.topOffset = readInt(rec + 12);
        g.leftOffset = readInt(rec + 16);
        g.advance = readInt(rec + 20);
        // A record of height below 1 carries no rows.
        const uint64_t size =
            g.height >= 1 ? static_cast<uint64_t>(g.height) * static_cast<uint64_t>(rowBytes(g.width)) : 0;
        if (size > byteCount - pos - kRecordHeader) break;
        // The index was read as unsigned, so a negative one becomes huge and fails this test too.
        if (index < table_.size()) {
            if (size > 0) {
                g.bitmap.reset(new (std::nothrow) uint8_t[size]);
                if (!g.bitmap) break;
                std::memcpy(g.bitmap.get(), rec + kRecordHeader, size);
            }
            // A filled slot keeps its Glyph object and gets new contents; the move frees the old
            // bitmap.
            if (!table_[index]) table_[index].reset(new Glyph());
            *table_[index] = std::move(g);
        }
        pos += kRecordHeader + size;
    }
    return true;
}

std::unique_ptr<uint8_t[]> gfxFontClientRIP::allocateMask(int64_t columns, int64_t rows) {
    if (columns < 1 || rows < 1) return nullptr;
    // The trailing parentheses zero the array, which rasterizeRun depends on because it writes
    // only ones.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<uint64_t>(columns) * rows]());
}

const gfxFontClientRIP::Glyph* gfxFontClientRIP::getGlyph(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= table_.size()) return nullptr;
    return table_[index].get();
}

gfxFontClientRIP::Mask gfxFontClientRIP::rasterizeRun(uint64_t glyphCount, const int64_t* indexes,
                                                      uint64_t xCount, const int64_t* xs, uint64_t yCount,
                                                      const int64_t* ys, const RenderRect* bounds,
                                                      const RenderRect& visible) {
    Mask mask;
    if (!indexes || !xs || !ys || !bounds || xCount == 0 || yCount == 0) return mask;
    const RenderRect b = bounds->low32();
    const int64_t columns = b.right - b.left + 1;
    // A bottom above the top still gives rows: top 10 and bottom 4 make -5, hence 5 rows counted
    // down from 10.
    const int64_t rows = RenderLimits::absolute(b.bottom - b.top + 1);
    if (columns < 1 || rows < 1) return mask;
    const RenderRect full{b.left, b.top, b.left + columns - 1, b.top + rows - 1};
    const RenderRect area = full.intersect(visible);
    if (area.isEmpty()) return mask;
    mask.rect = area;
    mask.pitch = getMaskPitch(area.width());
    mask.bytes = allocateMask(area.width(), area.height());
    if (!mask.bytes) return Mask();

    // Mask coordinates of a position relative to the bounding rectangle.
    const int64_t offX = b.left - area.left, offY = b.top - area.top;
    const int64_t mw = area.width(), mh = area.height();
    int64_t x = static_cast<int32_t>(xs[0]), y = static_cast<int32_t>(ys[0]);
    const Glyph* last = nullptr;
    for (uint64_t i = 0; i < glyphCount; ++i) {
        const Glyph* g = getGlyph(indexes[i]);
        if (!g) continue;
        if (xCount > 1) {
            // When the positions run out, x stays at the last one given.
            if (i < xCount) x = static_cast<int32_t>(xs[i]);
        } else if (xCount == 1 && yCount == 1 && last) {
            // x already includes the glyph's own left offset, so the old one is taken off and the
            // new one added: x 10, advance 8, offsets 1 then 2 give 10 + 8 + 2 - 1 = 19.
            x += static_cast<int64_t>(last->advance) + g->leftOffset - last->leftOffset;
        }
        if (yCount > 1 && i < yCount) y = static_cast<int32_t>(ys[i]);
        // Set before the bitmap test, so a glyph without rows still moves the next one on by its
        // advance.
        last = g;
        if (g->height < 1 || !g->bitmap) continue;
        const int64_t stride = rowBytes(g->width);
        const int64_t left = x + offX;
        // Limits the glyph's columns to the mask: with left -3, width 8 and a mask 100 wide,
        // columns 3 to 7 are drawn.
        const int64_t c0 = std::max<int64_t>(0, -left), c1 = std::min<int64_t>(g->width, mw - left);
        if (c0 >= c1) continue;
        for (int64_t r = 0; r < g->height; ++r) {
            const int64_t my = y - g->topOffset + r + offY;
            if (my < 0) continue;
            if (my >= mh) break;
            const uint8_t* bits = g->bitmap.get() + r * stride;
            uint8_t* out = mask.bytes.get() + my * mask.pitch + left;
            for (int64_t c = c0; c < c1; ++c) {
                // The leftmost pixel is the highest bit of its byte. Clear bits write nothing, so
                // overlapping glyphs merge.
                if (bits[c >> 3] & (0x80 >> (c & 7))) out[c] = 1;
            }
        }
    }
    return mask;
}
