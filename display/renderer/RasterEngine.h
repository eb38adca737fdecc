#pragma once

#include <cstdint>

#include "renderer/PixelArray.h"
#include "renderer/RenderRect.h"

class AbstractgfxGraphics;
class AbstractgfxSurface;
class gfxFontClientRIP;

// The software drawing routines behind the graphics contexts. They keep no
// state: each takes the target and the context, draws into the target's pixel
// array and reports the changed area to the target.
class RasterEngine {
public:
    // Mask of a fill: 32-bit words, a pixel is drawn where the word is not 0;
    // (x, y) is the mask position of the rectangle's first pixel.
    struct Mask {
        const uint32_t* words = nullptr;
        int64_t pitch = 0;  // bytes
        int64_t width = 0;
        int64_t height = 0;
        int64_t x = 0;
        int64_t y = 0;
    };

    // Cuts the rectangle to a width × height array; true when something is left.
    static bool clipRect(RenderRect& r, int64_t width, int64_t height);
    // Fills a clipped rectangle (pixel-array coordinates) with a binary raster
    // mode, from one pen or a tiled pattern, optionally through a mask.
    static void ropRow(const RenderRect& r, uint8_t* pixels, int64_t pitch, uint32_t format, const Mask* mask,
                       AbstractgfxSurface* pattern, int64_t patternX, int64_t patternY, int32_t mode,
                       uint32_t foreground, uint32_t background);
    static bool fillRectPattern(AbstractgfxSurface* target, AbstractgfxGraphics* gc, int64_t left,
                                int64_t top, int64_t right, int64_t bottom);
    static bool fillRects(AbstractgfxSurface* target, AbstractgfxGraphics* gc, uint64_t count,
                          const RenderRect* rects);
    static bool drawLines(AbstractgfxSurface* target, AbstractgfxGraphics* gc, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2);
    static bool drawGlyphs(AbstractgfxSurface* target, AbstractgfxGraphics* gc, gfxFontClientRIP* glyphs,
                           uint64_t glyphCount, const int64_t* indexes, uint64_t defaultClipCount,
                           const RenderRect* defaultClips, uint64_t xCount, const int64_t* xs,
                           uint64_t yCount, const int64_t* ys, const RenderRect* bounds);
    // Pixels whose mask byte is exactly 1 take the colour.
    static void maskBlit(const RenderRect& r, uint8_t* pixels, int64_t pitch, uint32_t format,
                         const uint8_t* mask, int64_t maskX, int64_t maskY, int64_t maskPitch,
                         uint32_t colour);
    static bool pushPixels(AbstractgfxSurface* target, AbstractgfxGraphics* gc, AbstractgfxSurface* mask,
                           const RenderRect& rect);
    static bool stretchBlit(AbstractgfxSurface* target, AbstractgfxGraphics* gc, int32_t sx, int32_t sy,
                            int32_t sw, int32_t sh, int32_t dx, int32_t dy, int32_t dw, int32_t dh,
                            AbstractgfxSurface* source, uint64_t defaultClipCount,
                            const RenderRect* defaultClips, uint32_t colour);

    static bool usesSource(uint32_t rop) { return (((rop >> 2) ^ rop) & 0x330000) != 0; }
    static bool usesPattern(uint32_t rop) { return (((rop >> 4) ^ rop) & 0x0F0000) != 0; }
    static bool isSimpleSourceRop(uint32_t rop) {
        return rop == 0xCC0020 || rop == 0xEE0086 || rop == 0x8800C6 || rop == 0x660046;
    }
};
