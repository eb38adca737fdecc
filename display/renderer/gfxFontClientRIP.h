#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/AbstractgfxFontClient.h"
#include "renderer/RenderRect.h"

// The glyph cache: each glyph's metrics and 1-bit bitmap by slot, and the byte
// mask of a run of glyphs over the text's bounding rectangle.
class gfxFontClientRIP : public AbstractgfxFontClient {
public:
    static constexpr uint64_t kRecordHeader = 24;

    struct Glyph {
        int32_t width = 0;
        int32_t height = 0;
        int32_t topOffset = 0;
        int32_t leftOffset = 0;
        int32_t advance = 0;
        std::unique_ptr<uint8_t[]> bitmap;  // null when the height is below 1
    };

    // The mask of a run: one byte per pixel (0 or 1) over rect, row pitch width.
    struct Mask {
        std::unique_ptr<uint8_t[]> bytes;
        RenderRect rect;
        int64_t pitch = 0;
    };

    void setSession(int32_t sessionId) override { session_ = sessionId; }
    bool createCache(uint64_t count) override;
    bool addGlyphs(uint64_t count, const uint8_t* block, uint64_t byteCount) override;
    std::unique_ptr<uint8_t[]> allocateMask(int64_t columns, int64_t rows) override;
    int64_t getMaskPitch(int64_t width) override { return width; }

    // Positions count from the bounding rectangle's left and top. The mask
    // covers only the part of the rectangle inside visible (same coordinates as
    // the rectangle), so a host rectangle never sizes it beyond the target. An
    // empty mask (no bytes) when an argument is missing or nothing is visible.
    Mask rasterizeRun(uint64_t glyphCount, const int64_t* indexes, uint64_t xCount, const int64_t* xs,
                      uint64_t yCount, const int64_t* ys, const RenderRect* bounds,
                      const RenderRect& visible);

    const Glyph* getGlyph(int64_t index) const;
    uint64_t getCacheSize() const { return table_.size(); }
    int32_t getSession() const { return session_; }

    // Bytes of one bitmap row: whole 32-bit words.
    static int64_t rowBytes(int64_t width) { return width < 1 ? 0 : ((width + 31) >> 5) * 4; }

private:
    std::vector<std::unique_ptr<Glyph>> table_;
    bool created_ = false;
    int32_t session_ = 0;
};
