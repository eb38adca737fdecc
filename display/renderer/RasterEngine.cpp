/*
 * Draws fills, lines, glyphs, masks and block copies on the CPU, straight into a surface's pixel
 * array. An entry point takes the array and origin through takeGeometry, lets forEachPiece cut its
 * rectangles by the clips and the array, and hands each piece to a row loop: ropRow, maskBlit or
 * the ternary interpreter in stretchBlit. Rectangles include their right and bottom edges, while
 * invalidateRect gets one past them, in target coordinates before the origin is added. Pixels are
 * written first, then the area is invalidated, then commitUpdate is called. Raster mode, colours,
 * pattern and usually the clips come from the gc.
 */
#include "renderer/RasterEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "renderer/AbstractgfxGraphics.h"
#include "renderer/AbstractgfxSurface.h"
#include "renderer/PixelFormat.h"
#include "renderer/RenderBackingStore.h"
#include "renderer/RenderLimits.h"
#include "renderer/RenderSession.h"
#include "renderer/RenderSessionRegistry.h"
#include "renderer/TernaryOpTable.h"
#include "renderer/gfxFontClientRIP.h"

namespace {

// ---- binary raster modes of fills ----

template <int M, typename T>
inline T binaryOp(T p, T d, T a) {
    // M is a template argument, so the switch is settled at compile time and costs nothing per
    // pixel. p is the pen or pattern pixel, d the destination, and a the alpha bits forced on in
    // the result.
    switch (M) {
        // Modes 0 and 1 share the plain pen store because ropRowT has already replaced the pen by
        // a fixed colour for them.
        case 0:
        case 1:
        case 2:
            return p | a;
        case 3:
            // The cast matters for 16-bit pixels: ~ works on a promoted int, so ~0x1234 is
            // 0xFFFFEDCB until T cuts it to 0xEDCB.
            return T(~p) | a;
        case 4:
            return T(~d) | a;
        case 5:
            return T(p & d) | a;
        case 6:
            return T(~(p & d)) | a;
        case 7:
            return T(p & ~d) | a;
        case 8:
            return T(~p & d) | a;
        case 9:
            return T(p | d) | a;
        case 10:
            return T(~(p | d)) | a;
        case 11:
            return T(p | ~d) | a;
        case 12:
            return T(~p | d) | a;
        case 13:
            return T(p ^ d) | a;
        case 14:
            return T(~(p ^ d)) | a;
        default:
            // The destination is returned untouched, without even the alpha bits.
            return d;
    }
}

// One row: pens from a pattern row when p is given, else the one pen.
template <typename T>
using RowOp = void (*)(T* d, const T* p, T pen, int64_t n, T a);

// A solid row in 16-byte stores, which compilers do not make of a plain loop
// at every optimisation level.
template <typename T>
void solidRow(T* d, T value, int64_t n) {
    // Uses the GCC and Clang vector extension. The stores go through memcpy because d may start at
    // any pixel and need not be 16-byte aligned. With 16-bit pixels there are 8 lanes, so n = 19
    // gives two wide stores and three single ones.
    typedef T Wide __attribute__((vector_size(16)));
    constexpr int64_t kLanes = 16 / sizeof(T);
    Wide w;
    for (int64_t i = 0; i < kLanes; ++i) w[i] = value;
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) std::memcpy(d + i, &w, sizeof w);
    for (; i < n; ++i) d[i] = value;
}

// Runs one mode over n pixels. A pattern row, when given, takes precedence over the single pen,
// and its element i belongs to d[i], so the caller must have rotated it to the pattern origin
// already.
template <int M, typename T>
void rowOp(T* d, const T* p, T pen, int64_t n, T a) {
    if (p) {
        for (int64_t i = 0; i < n; ++i) d[i] = binaryOp<M>(p[i], d[i], a);
    } else if (M <= 2) {
        // Modes up to 2 do not read the destination, so one precomputed value fills the whole row.
        solidRow(d, T(pen | a), n);
    } else {
        for (int64_t i = 0; i < n; ++i) d[i] = binaryOp<M>(pen, d[i], a);
    }
}

// Picks the row function once per fill, so the mode is not tested again for each row. The & 15
// keeps the index inside the table for an int of any value.
template <typename T>
RowOp<T> rowOpFor(int mode) {
    static const RowOp<T> kOps[16] = {rowOp<0, T>,  rowOp<1, T>,  rowOp<2, T>,  rowOp<3, T>,
                                      rowOp<4, T>,  rowOp<5, T>,  rowOp<6, T>,  rowOp<7, T>,
                                      rowOp<8, T>,  rowOp<9, T>,  rowOp<10, T>, rowOp<11, T>,
                                      rowOp<12, T>, rowOp<13, T>, rowOp<14, T>, rowOp<15, T>};
    return kOps[mode & 15];
}

// ---- binary functions of the ternary interpreter: X = f(Y, X) ----

using TernaryRow = void (*)(uint32_t* x, const uint32_t* y, int64_t n, uint32_t a);

// Applies function F to a whole row, in place in x. Most results get the alpha bits a ORed in, and
// function 14 sets every bit anyway. X and Y are read before x[i] is written, so x and y may be
// the same row.
template <int F>
void ternaryRow(uint32_t* x, const uint32_t* y, int64_t n, uint32_t a) {
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t X = x[i], Y = y[i];
        uint32_t v;
        switch (F) {
            case 0:
                v = a;
                break;
            case 1:
                v = ~X | a;
                break;
            case 2:
                v = Y | a;
                break;
            case 3:
                v = ~Y | a;
                break;
            case 4:
                v = (Y & X) | a;
                break;
            case 5:
                v = (Y & ~X) | a;
                break;
            case 6:
                v = (~Y & X) | a;
                break;
            case 7:
                v = ~(Y & X) | a;
                break;
            case 8:
                v = Y | X | a;
                break;
            case 9:
                v = Y | ~X | a;
                break;
            case 10:
                v = ~Y | X | a;
                break;
            case 11:
                v = ~(Y | X) | a;
                break;
            case 12:
                v = (Y ^ X) | a;
                break;
            case 13:
                v = ~(Y ^ X) | a;
                break;
            case 14:
                v = 0xFFFFFFFFu;
                break;
            default:
                v = X | a;
                break;
        }
        x[i] = v;
    }
}

// The index is the function number held in the low four bits of a step byte; stretchBlit also uses
// entries 4, 8 and 12 directly for its AND, OR and XOR shortcuts.
const TernaryRow kTernary[16] = {ternaryRow<0>,  ternaryRow<1>,  ternaryRow<2>,  ternaryRow<3>,
                                 ternaryRow<4>,  ternaryRow<5>,  ternaryRow<6>,  ternaryRow<7>,
                                 ternaryRow<8>,  ternaryRow<9>,  ternaryRow<10>, ternaryRow<11>,
                                 ternaryRow<12>, ternaryRow<13>, ternaryRow<14>, ternaryRow<15>};

// Functions 0, 1, 14 and 15 leave Y out of their result. For these the interpreter can run a step
// whose Y operand is null.
bool readsY(int f) { return f != 0 && f != 1 && f != 14 && f != 15; }

// Remainder that is never negative for m > 0, as needed to index a pattern left of or above its
// origin. For v = -2 and m = 8, % gives -2 and the result is 6.
inline int64_t floorMod(int64_t v, int64_t m) {
    int64_t r = v % m;
    return r < 0 ? r + m : r;
}

// ---- target geometry ----

struct Geometry {
    int64_t ox = 0, oy = 0;
    PixelArray a;
};

// Fills g and tells whether there is anything to draw on. Only window and screen surfaces have an
// origin inside a larger array; for others ox and oy stay 0. The caller must not use g.a after a
// false result.
bool takeGeometry(AbstractgfxSurface* s, Geometry& g) {
    if (s->isWindowSurface() || s->isScreenSurface()) s->getOrigin(&g.ox, &g.oy);
    return s->getPixelArray(g.a) && g.a.pixels && g.a.width > 0 && g.a.height > 0;
}

// Calls f with every piece of rect that a clip rectangle leaves, moved by the
// origin and cut to the array. Without clip rectangles the rect is one piece.
template <typename F>
void forEachPiece(const RenderRect& rect, uint64_t clipCount, const RenderRect* clips, bool clipsExclusive,
                  const Geometry& g, F&& f) {
    auto emit = [&](RenderRect piece) {
        // The order counts: clips and rect are in target coordinates, the array bounds are not, so
        // the piece is moved before it is cut. With an origin of 10, a piece at -3 lands on column
        // 7 and stays visible. A piece with nothing left never reaches f.
        piece = piece.moved(g.ox, g.oy);
        if (RasterEngine::clipRect(piece, g.a.width, g.a.height)) f(piece);
    };
    const RenderRect r32 = rect.low32();
    // A count without a list is treated as no clipping, not as everything clipped away.
    if (clipCount == 0 || !clips) {
        emit(r32);
        return;
    }
    for (uint64_t i = 0; i < clipCount; ++i) {
        RenderRect c = clips[i].low32();
        // Exclusive clips are turned into the inclusive form used here: a clip from 0 to 10 covers
        // 0 to 9. Passing the wrong flag would gain or lose one row and one column at each clip.
        if (clipsExclusive) {
            c.right -= 1;
            c.bottom -= 1;
        }
        RenderRect piece = r32.intersect(c);
        if (!piece.isEmpty()) emit(piece);
    }
}

// pitch is in bytes and so is applied to a byte pointer, while x counts 32-bit pixels. It must not
// be used on a 16-bit array.
inline uint32_t* rowAt(const PixelArray& a, int64_t x, int64_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(a.pixels) + y * a.pitch) + x;
}

// The pattern surface's pixels, bounded by both its size and its array.
struct PatternTiles {
    PixelArray a;
    int64_t w = 0, h = 0;
    bool mono = false;
};

// Accepts only 32-bit patterns with at least one pixel; on false the callers fall back to a solid
// pen. The smaller of surface and array size is taken, so wrapping by w and h cannot index outside
// the array. The positive sizes also keep floorMod from dividing by 0.
bool takePattern(AbstractgfxSurface* pattern, PatternTiles& t) {
    if (!pattern || !pattern->getPixelArray(t.a) || !t.a.pixels) return false;
    if (PixelFormat::bitsPerPixel(t.a.format) != 32) return false;
    t.w = std::min<int64_t>(pattern->getWidth(), t.a.width);
    t.h = std::min<int64_t>(pattern->getHeight(), t.a.height);
    t.mono = pattern->isMonochrome();
    return t.w > 0 && t.h > 0;
}

// Fills r, which must already lie inside the pixel array, in units of T. Without a mask each row
// goes through the row function of the mode. With a mask the mode's formula is not applied: pen or
// pattern is stored where a mask word is not 0, and other pixels are left alone.
template <typename T>
void ropRowT(const RenderRect& r, uint8_t* pixels, int64_t pitch, uint32_t format,
             const RasterEngine::Mask* mask, AbstractgfxSurface* pattern, int64_t px, int64_t py,
             int32_t mode, uint32_t fg, uint32_t bg) {
    const T alpha = static_cast<T>(PixelFormat::alphaMask(format));
    const int64_t n = r.right - r.left + 1;
    PatternTiles tiles;
    // The tests run left to right, so takePattern is called only when a pattern is present and the
    // mode could use it. tiles is valid only when penOnly is false.
    const bool penOnly = !pattern || (!mask && (mode == 0 || mode == 1)) || !takePattern(pattern, tiles);
    const int fn = mask ? 2 : mode;
    uint32_t colour = fg;
    // Modes 0 and 1 ignore the foreground and draw with the fixed colours 0 and 0x00FFFFFF. Under
    // a mask the foreground stays in use.
    if (!mask && mode == 0) colour = 0;
    if (!mask && mode == 1) colour = 0x00FFFFFF;
    const T pen = static_cast<T>(PixelFormat::colourToPixel(colour, format));
    std::vector<T> pens;
    T fgPixel = 0, bgPixel = 0;
    if (!penOnly) {
        // One buffer as wide as the rectangle serves all rows; it is refilled for each row before
        // use.
        pens.resize(static_cast<size_t>(n));
        fgPixel = static_cast<T>(PixelFormat::colourToPixel(fg, format));
        bgPixel = static_cast<T>(PixelFormat::colourToPixel(bg, format));
    }
    const RowOp<T> op = rowOpFor<T>(fn);
    const uint32_t patAlpha = penOnly ? 0 : PixelFormat::alphaMask(tiles.a.format);
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        T* d = reinterpret_cast<T*>(pixels + y * pitch) + r.left;
        const T* p = nullptr;
        if (!penOnly) {
            // y and r.left are array positions, so the pattern origin is measured in the array
            // too. Because the phase depends on the position and not on the piece, neighbouring
            // pieces of one fill join without a seam. For left 3, px 5 and a width of 8, the row
            // starts at pattern column 6.
            const int64_t prow = floorMod(y - py, tiles.h);
            const uint32_t* src = rowAt(tiles.a, 0, prow);
            int64_t pcol = floorMod(r.left - px, tiles.w);
            for (int64_t i = 0; i < n; ++i) {
                const uint32_t word = src[pcol];
                // A monochrome pattern selects by its colour bits: stored pixels
                // always carry alpha, so the whole word is never 0.
                pens[i] = tiles.mono
                              ? ((word & ~patAlpha) == 0 ? fgPixel : bgPixel)
                              : static_cast<T>(PixelFormat::convertPixel(word, tiles.a.format, format));
                // Wrapping by comparison avoids a division for each pixel.
                if (++pcol == tiles.w) pcol = 0;
            }
            p = pens.data();
        }
        if (!mask) {
            op(d, p, pen, n, alpha);
            continue;
        }
        // mask->y belongs to the top row of r and mask->x to its left column. Rows and columns
        // outside the mask count as unset, so a mask smaller than the rectangle is allowed.
        const int64_t my = mask->y + (y - r.top);
        if (my < 0 || my >= mask->height) continue;
        const uint32_t* mrow = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(mask->words) + my * mask->pitch);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t mx = mask->x + i;
            if (mx < 0 || mx >= mask->width || mrow[mx] == 0) continue;
            d[i] = T((p ? p[i] : pen) | alpha);
        }
    }
}

// ---- surface copies ----

// A read-only or private view of 32-bit pixels; pitch in words.
struct View {
    const uint32_t* p = nullptr;
    int64_t pitch = 0;
    int64_t w = 0, h = 0;
};

// Returns null both when the size is refused and when memory runs out, so callers have one test.
// The trailing () zeroes the pixels; stretchBlit relies on this where the source does not cover
// the image.
std::unique_ptr<uint32_t[]> newImage(int64_t w, int64_t h) {
    if (!RenderLimits::imageFits(w, h)) return nullptr;
    return std::unique_ptr<uint32_t[]>(new (std::nothrow) uint32_t[static_cast<size_t>(w * h)]());
}

void printOverrun(const char* prefix, int64_t dx, int64_t dy, int64_t dw, int64_t dh, int64_t sx, int64_t sy,
                  int64_t sw, int64_t sh, int64_t destRowBytes, int64_t srcPitch, int64_t acc, int64_t inc,
                  int64_t row) {
    // The rectangles are printed with inclusive corners, hence the - 1. The values are cast to the
    // types the format asks for, since int64_t is not long on all platforms.
    std::printf("%s overrun DestRect X1/Y1/X2/Y2 %ld %ld %ld %ld\n", prefix, long(dx), long(dy),
                long(dx + dw - 1), long(dy + dh - 1));
    std::printf("%s overrun SrcRect X1/Y1/X2/Y2 %ld %ld %ld %ld\n", prefix, long(sx), long(sy),
                long(sx + sw - 1), long(sy + sh - 1));
    std::printf("%s overrun Dest X/Y/W/H/BPP/BytesPP/WB %ld %ld %ld %ld %lu %lu %lu\n", prefix, long(dx),
                long(dy), long(dw), long(dh), 32ul, 4ul, static_cast<unsigned long>(destRowBytes));
    std::printf("%s overrun Src X/Y/W/H/BPP/BytesPP/WB %ld %ld %ld %ld %lu %lu %lu\n", prefix, long(sx),
                long(sy), long(sw), long(sh), 32ul, 4ul, static_cast<unsigned long>(srcPitch));
    std::printf("%s overrun ysrc %d yinc %d Y2Dst %d ydst %d Y2Src %d\n", prefix, int(acc), int(inc),
                int(dh - 1), int(row), int(sh - 1));
}

// Scales one row by picking pixels, without blending, in 16.16 fixed point. a is half of what the
// rounded-down step leaves over, which centres the error. Equal widths take the second branch with
// a step of exactly 65536 and copy the row. Both widths must be at least 1, as each is a divisor.
void scaleRow(const uint32_t* src, int64_t sw, uint32_t* dst, int64_t dw, bool mirror) {
    if (sw < dw) {
        // Stretching walks the destination and asks which source pixel belongs there. For 2 to 3
        // pixels s is 43690 and a is 1, so the sources are 0, 0, 1.
        const int64_t s = (sw << 16) / dw, a = ((sw << 16) - s * dw) / 2;
        for (int64_t k = 0; k < dw; ++k) {
            int64_t i = (a + k * s) >> 16;
            if (i >= sw) i = sw - 1;
            dst[k] = src[mirror ? sw - 1 - i : i];
        }
    } else {
        // Shrinking walks the source, and later pixels overwrite earlier ones in the same place.
        // For 4 to 2 pixels s is 32768, so pixels 0 and 1 go to place 0, and 2 and 3 to place 1:
        // pixels 1 and 3 remain.
        const int64_t s = (dw << 16) / sw, a = ((dw << 16) - s * sw) / 2;
        for (int64_t k = 0; k < sw; ++k) {
            const int64_t j = (a + k * s) >> 16;
            if (j < dw) dst[j] = src[mirror ? sw - 1 - k : k];
        }
    }
}

// Scales a sw × sh view to a dw × dh image (rows dw words).
std::unique_ptr<uint32_t[]> scaleImage(const View& v, int64_t dw, int64_t dh, bool mx, bool my, int64_t dx,
                                       int64_t dy, int64_t sx, int64_t sy) {
    std::unique_ptr<uint32_t[]> img = newImage(dw, dh);
    if (!img) return nullptr;
    const int64_t sw = v.w, sh = v.h, words = dw * dh;
    // Checks a destination row against the image before it is written. A refused row is logged
    // with both rectangles and the stepping values, then skipped, and its pixels stay 0.
    auto rowFits = [&](const char* prefix, const char* endPrefix, int64_t acc, int64_t inc, int64_t d) {
        if (d > dh - 1 || d < 0) {
            printOverrun(prefix, dx, dy, dw, dh, sx, sy, sw, sh, dw * 4, v.pitch * 4, acc, inc, d);
            return false;
        }
        if ((d + 1) * dw > words) {
            printOverrun(endPrefix, dx, dy, dw, dh, sx, sy, sw, sh, dw * 4, v.pitch * 4, acc, inc, d);
            return false;
        }
        return true;
    };
    // Shrinking or equal height walks the source rows. Here the first row to reach a destination
    // row wins, unlike the columns in scaleRow, so the rest need not be scaled. For 4 to 2 rows,
    // source rows 0 and 2 are used; mirrored, row 0 goes to the bottom and row 2 to the top.
    if (sh >= dh) {
        const int64_t s = (dh << 16) / sh, a = ((dh << 16) - s * sh) / 2;
        const int64_t start = my ? a + (sh - 1) * s : a, step = my ? -s : s;
        int64_t lastRow = -1;
        for (int64_t i = 0; i < sh; ++i) {
            const int64_t acc = start + i * step, d = acc >> 16;
            if (d < 0 || d >= dh || d == lastRow) continue;
            lastRow = d;
            if (!rowFits("VShrink Row", "VShrink Row End", acc, step, d)) continue;
            scaleRow(v.p + i * v.pitch, sw, img.get() + d * dw, dw, mx);
        }
    } else {
        // Stretching walks the destination rows. For 2 to 3 rows s is 43690, which gives source
        // rows 0, 0, 1. A mirrored image starts at the last accumulator value and steps back.
        const int64_t s = (sh << 16) / dh;
        const int64_t start = my ? (dh - 1) * s : 0, step = my ? -s : s;
        int64_t prevSource = -1, prevRow = -1;
        for (int64_t i = 0; i < dh; ++i) {
            const int64_t acc = start + i * step, srow = acc >> 16;
            if (srow < 0 || srow >= sh) continue;
            // A repeated source row is copied from the finished row above, which saves scaling it
            // again. The test on prevRow makes sure that the row above is the one made from this
            // source row.
            if (srow == prevSource && prevRow == i - 1) {
                if (!rowFits("VStretch Copy Row", "VStretch Copy Row End", acc, step, i)) continue;
                std::memcpy(img.get() + i * dw, img.get() + prevRow * dw, static_cast<size_t>(dw) * 4);
            } else {
                if (!rowFits("VStretch Row", "VStretch Row End", acc, step, i)) continue;
                scaleRow(v.p + srow * v.pitch, sw, img.get() + i * dw, dw, mx);
            }
            prevSource = srow;
            prevRow = i;
        }
    }
    return img;
}

}  // namespace

// Cuts r to 0..width-1 and 0..height-1 and tells whether any pixel is left. With width 10, columns
// -3..4 become 0..4, while 12..15 become 12..9 and give false. r is changed even then, so it must
// not be used after false.
bool RasterEngine::clipRect(RenderRect& r, int64_t width, int64_t height) {
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right >= width) r.right = width - 1;
    if (r.bottom >= height) r.bottom = height - 1;
    return r.right >= r.left && r.bottom >= r.top;
}

void RasterEngine::ropRow(const RenderRect& r, uint8_t* pixels, int64_t pitch, uint32_t format,
                          const Mask* mask, AbstractgfxSurface* pattern, int64_t px, int64_t py, int32_t mode,
                          uint32_t fg, uint32_t bg) {
    // Mode 15 keeps the destination, so it ends here, also when a mask is given. Other modes
    // outside 0 to 15 are drawn as mode 2, the plain pen.
    if (mode == 15 || !pixels || r.isEmpty()) return;
    if (mode < 0 || mode > 15) mode = 2;
    if (mask && !mask->words) return;
    // Only the pixel width decides the type; every depth other than 16 is handled as 32-bit words.
    // r is not clipped here, so callers must pass it within the array.
    if (PixelFormat::bitsPerPixel(format) == 16) {
        ropRowT<uint16_t>(r, pixels, pitch, format, mask, pattern, px, py, mode, fg, bg);
    } else {
        ropRowT<uint32_t>(r, pixels, pitch, format, mask, pattern, px, py, mode, fg, bg);
    }
}

// Fills one rectangle with the pen or pattern of the gc. Only a missing target gives false; a
// missing gc or an array that cannot be drawn on counts as done, and then nothing is invalidated
// or committed.
bool RasterEngine::fillRectPattern(AbstractgfxSurface* target, AbstractgfxGraphics* gc, int64_t left,
                                   int64_t top, int64_t right, int64_t bottom) {
    if (!target) return false;
    if (!gc) return true;
    Geometry g;
    if (!takeGeometry(target, g)) return true;
    const RenderRect rect = RenderRect{left, top, right, bottom}.low32();
    forEachPiece(rect, gc->getClipCount(), gc->getClipRects(), false, g, [&](const RenderRect& piece) {
        ropRow(piece, reinterpret_cast<uint8_t*>(g.a.pixels), g.a.pitch, g.a.format, nullptr,
               gc->getPattern(), gc->getPatternOrgX(), gc->getPatternOrgY(), gc->getRasterMode(),
               gc->getForegroundColor(), gc->getBackgroundColor());
    });
    // The whole rectangle is reported, not just the clipped pieces, so the invalidated area may be
    // larger than what changed.
    target->invalidateRect(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    target->commitUpdate();
    return true;
}

// Same as fillRectPattern for a list. The geometry is taken once and the commit comes once after
// the last rectangle, so a long list costs one update; an empty list still commits.
bool RasterEngine::fillRects(AbstractgfxSurface* target, AbstractgfxGraphics* gc, uint64_t count,
                             const RenderRect* rects) {
    if (!target) return false;
    if (!gc || !rects) return true;
    Geometry g;
    if (!takeGeometry(target, g)) return true;
    for (uint64_t i = 0; i < count; ++i) {
        const RenderRect rect = rects[i].low32();
        forEachPiece(rect, gc->getClipCount(), gc->getClipRects(), false, g, [&](const RenderRect& piece) {
            ropRow(piece, reinterpret_cast<uint8_t*>(g.a.pixels), g.a.pitch, g.a.format, nullptr,
                   gc->getPattern(), gc->getPatternOrgX(), gc->getPatternOrgY(), gc->getRasterMode(),
                   gc->getForegroundColor(), gc->getBackgroundColor());
        });
        target->invalidateRect(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    }
    target->commitUpdate();
    return true;
}

// Draws a line two pixels thick as a series of filled rectangles. Straight lines are one
// rectangle. Others are split into runs along the longer axis, one for each position of the
// shorter axis, and each run goes through fillRects, which applies the clips and the raster mode.
bool RasterEngine::drawLines(AbstractgfxSurface* target, AbstractgfxGraphics* gc, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
    if (!target) return false;
    // The + 1 is added in 64 bits, as the largest int32_t would overflow. A line from (2,5) to
    // (7,5) fills columns 2 to 8 and rows 5 to 6.
    if (x1 == x2 || y1 == y2) {
        const RenderRect r{std::min(x1, x2), std::min(y1, y2), int64_t(std::max(x1, x2)) + 1,
                           int64_t(std::max(y1, y2)) + 1};
        return fillRects(target, gc, 1, &r);
    }
    // Widened before subtracting, because two int32_t ends can lie up to 2^32 - 1 apart.
    const int64_t dx = RenderLimits::absolute(int64_t(x2) - x1),
                  dy = RenderLimits::absolute(int64_t(y2) - y1);
    const bool horizontal = dx > dy;
    // n positions on the long axis are shared among k runs: q each, with o left over. For (0,0) to
    // (7,2), n = 8, k = 3, q = 2 and o = 2. As dx and dy are both at least 1 and n is not below k,
    // q is at least 1.
    const int64_t n = (horizontal ? dx : dy) + 1, k = (horizontal ? dy : dx) + 1;
    const int64_t q = n / k, o = n % k;
    const int longDir = horizontal ? (x2 > x1 ? 1 : -1) : (y2 > y1 ? 1 : -1);
    const int shortDir = horizontal ? (y2 > y1 ? 1 : -1) : (x2 > x1 ? 1 : -1);
    // c is the number of plain runs between two runs that get one extra position. If more than
    // half the runs need one, the first run does too. In the 8 by 3 example c = 1 and counter
    // starts at 1, so the runs are 3, 2 and 3 long, 8 in total. At 45 degrees c equals k and no
    // run is lengthened.
    const int64_t c = RenderLimits::absolute(2 * o - k);
    int64_t counter = o > k - o ? c : 0, sum = 0;
    int64_t longPos = horizontal ? x1 : y1, shortPos = horizontal ? y1 : x1;
    // A run covers two positions of the short axis, which only moves one way:
    // runs before the pixels are passed over in one step and the first run past
    // them ends the line, so a host line of 2^32 runs costs what its visible
    // part costs. Runs that touch no pixel are not filled.
    Geometry g;
    if (!takeGeometry(target, g)) return true;
    // The visible range on each axis, moved back by the origin into the coordinates of the line's
    // ends.
    const int64_t lo = horizontal ? -g.oy : -g.ox,
                  hi = (horizontal ? g.a.height - g.oy : g.a.width - g.ox) - 1;
    const int64_t longLo = horizontal ? -g.ox : -g.oy,
                  longHi = (horizontal ? g.a.width - g.ox : g.a.height - g.oy) - 1;
    for (int64_t run = 0; run < k; ++run) {
        // first is the lower of the run's two positions. When the short axis goes down, the second
        // position lies before shortPos rather than after it.
        const int64_t first = shortDir > 0 ? shortPos : shortPos - 1;
        if (shortDir > 0 ? first > hi : first + 1 < lo) break;
        if (shortDir > 0 ? first + 1 < lo : first > hi) {
            // Number of runs until one touches the visible range, but no more than are left.
            int64_t m = std::min(shortDir > 0 ? lo - (first + 1) : first - hi, k - run);
            if (sum > n) {  // every further run is a single position
                shortPos += shortDir * m;
                run += m - 1;
                continue;
            }
            // Only as far as no run among them is cut short at the line's end.
            m = std::min(m, (n - sum) / (q + 1));
            const int64_t period = c + 1;
            // Counts the lengthened runs among the m skipped ones: one each time the counter
            // passes c. With c = 1, counter = 1 and m = 3 this is 4 / 2 - 1 / 2 = 2, and the skip
            // is 3 * q + 2, as if the runs had been walked singly.
            const int64_t grown = (counter + m) / period - counter / period;
            const int64_t skipped = m * q + grown;
            if (m >= 1) {
                longPos += longDir * skipped;
                shortPos += shortDir * m;
                sum += skipped;
                counter = (counter + m) % period;
                // One less than m, because the loop adds the last one itself. If the limit above
                // made m 0, the run is handled singly below.
                run += m - 1;
                continue;
            }
        }
        int64_t len = q * longDir;
        // The last run is cut so that the line does not run on past its n positions.
        if (sum + q > n) len = (n - sum) * longDir;
        if (sum > n) {
            // The line has passed its end: without this stop a correction
            // period of 0 (2 o = k) doubles every further run backwards until
            // the positions overflow.
            len = 0;
        } else if (counter == c) {
            len = len == 0 ? -1 : len + (len > 0 ? 1 : -1);
            counter = 0;
        } else {
            ++counter;
        }
        // len is negative when the line goes left or up, so the ends are put in order here. b is
        // also the start of the next run, so neighbouring runs overlap by one position and leave
        // no gap.
        const int64_t a = std::min(longPos, longPos + len), b = std::max(longPos, longPos + len);
        const int64_t s0 = shortDir > 0 ? shortPos : shortPos - 1;
        const RenderRect r = horizontal ? RenderRect{a, s0, b, s0 + 1} : RenderRect{s0, a, s0 + 1, b};
        if (s0 + 1 >= lo && s0 <= hi && b >= longLo && a <= longHi) fillRects(target, gc, 1, &r);
        longPos += len;
        shortPos += shortDir;
        sum += RenderLimits::absolute(len);
    }
    return true;
}

// Stores one colour wherever a mask byte is exactly 1; other values leave the pixel alone. maskX
// and maskY are the mask position of the top left pixel of r. Neither the mask nor the array is
// bounds-checked here, so r must lie within both.
void RasterEngine::maskBlit(const RenderRect& r, uint8_t* pixels, int64_t pitch, uint32_t format,
                            const uint8_t* mask, int64_t maskX, int64_t maskY, int64_t maskPitch,
                            uint32_t colour) {
    if (!pixels || !mask || r.isEmpty()) return;
    const uint32_t pixel = PixelFormat::colourToPixel(colour, format);
    const bool narrow = PixelFormat::bitsPerPixel(format) == 16;
    for (int64_t y = r.top; y <= r.bottom; ++y) {
        const uint8_t* m = mask + (maskY + (y - r.top)) * maskPitch + maskX;
        uint8_t* row = pixels + y * pitch;
        for (int64_t x = r.left; x <= r.right; ++x) {
            if (m[x - r.left] != 1) continue;
            if (narrow) {
                reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(pixel);
            } else {
                reinterpret_cast<uint32_t*>(row)[x] = pixel;
            }
        }
    }
}

// Draws the optional background box first and the glyphs over it. The glyphs are turned into one
// byte mask for the whole run, which is then put through the clips piece by piece, so text is
// rasterised once however many clips there are.
bool RasterEngine::drawGlyphs(AbstractgfxSurface* target, AbstractgfxGraphics* gc, gfxFontClientRIP* glyphs,
                              uint64_t glyphCount, const int64_t* indexes, uint64_t defaultClipCount,
                              const RenderRect* defaultClips, uint64_t xCount, const int64_t* xs,
                              uint64_t yCount, const int64_t* ys, const RenderRect* hostBounds) {
    if (!target) return false;
    if (!gc || !hostBounds) return true;
    const RenderRect b32 = hostBounds->low32();
    const RenderRect* bounds = &b32;
    Geometry g;
    if (!takeGeometry(target, g)) return true;
    uint64_t clipCount = gc->getClipCount();
    const RenderRect* clips = gc->getClipRects();
    // The caller's clips replace those of the gc only when the gc has none; the two are not
    // combined.
    if (clipCount == 0) {
        clipCount = defaultClipCount;
        clips = defaultClips;
    }
    uint8_t* pixels = reinterpret_cast<uint8_t*>(g.a.pixels);
    if (gc->getBackgroundMode() == 1) {
        forEachPiece(*bounds, clipCount, clips, false, g, [&](const RenderRect& piece) {
            // Uses the background colour as a mode 2 pen, so the gc's own raster mode and pattern
            // have no effect on the box.
            ropRow(piece, pixels, g.a.pitch, g.a.format, nullptr, nullptr, 0, 0, 2, gc->getBackgroundColor(),
                   0);
        });
    }
    if (glyphs) {
        // The mask never reaches beyond the target's pixels.
        const RenderRect visible{-g.ox, -g.oy, g.a.width - 1 - g.ox, g.a.height - 1 - g.oy};
        gfxFontClientRIP::Mask mask =
            glyphs->rasterizeRun(glyphCount, indexes, xCount, xs, yCount, ys, bounds, visible);
        if (mask.bytes) {
            // The piece is in array coordinates and the mask rectangle is not, so the origin is
            // taken off before the mask offset. With an origin of 10, a mask starting at 20 and a
            // piece at 35, the mask column is 5.
            forEachPiece(mask.rect, clipCount, clips, false, g, [&](const RenderRect& piece) {
                maskBlit(piece, pixels, g.a.pitch, g.a.format, mask.bytes.get(),
                         piece.left - g.ox - mask.rect.left, piece.top - g.oy - mask.rect.top, mask.pitch,
                         gc->getForegroundColor());
            });
        }
    }
    target->invalidateRect(bounds->left, bounds->top, bounds->right + 1, bounds->bottom + 1);
    target->commitUpdate();
    return true;
}

// Paints pen or pattern through the non-zero words of maskSurface, whose top left corner lies on
// that of hostRect. A missing mask gives false like a missing target. When either array is
// unavailable nothing is drawn, yet the area is still invalidated and both surfaces are committed.
bool RasterEngine::pushPixels(AbstractgfxSurface* target, AbstractgfxGraphics* gc,
                              AbstractgfxSurface* maskSurface, const RenderRect& hostRect) {
    if (!target || !maskSurface) return false;
    const RenderRect rect = hostRect.low32();
    if (!gc) return true;
    Geometry g;
    PixelArray m;
    if (takeGeometry(target, g) && maskSurface->getPixelArray(m) && m.pixels) {
        forEachPiece(rect, gc->getClipCount(), gc->getClipRects(), false, g, [&](const RenderRect& piece) {
            Mask mask;
            mask.words = m.pixels;
            mask.pitch = m.pitch;
            mask.width = m.width;
            mask.height = m.height;
            // Each piece gets its own mask offset, so a clip that cuts off the left part also
            // skips that part of the mask.
            mask.x = piece.left - g.ox - rect.left;
            mask.y = piece.top - g.oy - rect.top;
            ropRow(piece, reinterpret_cast<uint8_t*>(g.a.pixels), g.a.pitch, g.a.format, &mask,
                   gc->getPattern(), gc->getPatternOrgX(), gc->getPatternOrgY(), gc->getRasterMode(),
                   gc->getForegroundColor(), gc->getBackgroundColor());
        });
    }
    target->invalidateRect(rect.left, rect.top, rect.right + 1, rect.bottom + 1);
    target->commitUpdate();
    maskSurface->commitUpdate();
    return true;
}

namespace {

// The copy out of the backing store of a window-less screen copy: unscaled,
// only the part of the source inside the store, the overlap of the two sizes.
void screenCopy(AbstractgfxSurface* target, const Geometry& g, int64_t sx, int64_t sy, int64_t sw, int64_t sh,
                int64_t dx, int64_t dy, int64_t dw, int64_t dh, uint64_t clipCount, const RenderRect* clips) {
    RenderSession* session = RenderSessionRegistry::find(target->getSession());
    RenderBackingStore* store = session ? session->getBackingStore() : nullptr;
    if (!store || !store->getPixels()) return;
    // No scaling takes place: where the sizes differ, the smaller one is used on each axis. A
    // negative or zero size draws nothing.
    const int64_t cw = std::min(sw, dw), ch = std::min(sh, dh);
    if (cw < 1 || ch < 1) return;
    // The store starts at the desktop's top left corner, which need not be 0, so source positions
    // are made relative to it.
    const int64_t srcL = sx - session->getDesktopLeft(), srcT = sy - session->getDesktopTop();
    const RenderRect wanted{srcL, srcT, srcL + cw - 1, srcT + ch - 1};
    const RenderRect inStore =
        wanted.intersect({0, 0, int64_t(store->getWidth()) - 1, int64_t(store->getHeight()) - 1});
    if (inStore.isEmpty()) return;
    const int64_t iw = inStore.width(), ih = inStore.height();
    // Copied aside first. If the target's pixels share memory with the store, writing one piece
    // could otherwise change what a later row or piece reads.
    std::unique_ptr<uint32_t[]> image = newImage(iw, ih);
    if (!image) return;
    // Rows of the store follow each other without padding, so its width is also its pitch, counted
    // in pixels.
    const int64_t storePitch = store->getWidth();
    for (int64_t y = 0; y < ih; ++y) {
        std::memcpy(image.get() + y * iw, store->getPixels() + (inStore.top + y) * storePitch + inStore.left,
                    static_cast<size_t>(iw) * 4);
    }
    // The destination moves by as much as the store's edge cut off. With srcL = -4 and a width of
    // 10, six columns are copied and land from dx + 4 on.
    const RenderRect dest{dx + (inStore.left - srcL), dy + (inStore.top - srcT),
                          dx + (inStore.left - srcL) + iw - 1, dy + (inStore.top - srcT) + ih - 1};
    forEachPiece(dest, clipCount, clips, true, g, [&](const RenderRect& piece) {
        const int64_t ix = piece.left - g.ox - dest.left, iy = piece.top - g.oy - dest.top;
        for (int64_t y = piece.top; y <= piece.bottom; ++y) {
            std::memmove(rowAt(g.a, piece.left, y), image.get() + (iy + y - piece.top) * iw + ix,
                         static_cast<size_t>(piece.width()) * 4);
        }
    });
}

}  // namespace

// Combines source, pattern and destination by the ternary operation of the gc, with scaling and
// mirroring. The source is first brought to the size and format of the target in src, so the row
// loop below deals with one layout only. Whatever stops the drawing, a present target and gc still
// lead to the commit at the end.
bool RasterEngine::stretchBlit(AbstractgfxSurface* target, AbstractgfxGraphics* gc, int32_t sx32,
                               int32_t sy32, int32_t sw32, int32_t sh32, int32_t dx32, int32_t dy32,
                               int32_t dw32, int32_t dh32, AbstractgfxSurface* source,
                               uint64_t defaultClipCount, const RenderRect* defaultClips, uint32_t colour) {
    if (!target) return false;
    if (!gc) return true;
    // Widened at once, so that negating or adding the extreme int32_t values below cannot
    // overflow.
    int64_t sx = sx32, sy = sy32, sw = sw32, sh = sh32, dx = dx32, dy = dy32, dw = dw32, dh = dh32;
    const uint32_t rop = gc->getSourceRop();
    uint64_t clipCount = gc->getClipCount();
    const RenderRect* clips = gc->getClipRects();
    if (clipCount == 0) {
        clipCount = defaultClipCount;
        clips = defaultClips;
    }
    Geometry g;
    // The ternary rows work on 32-bit words, so other depths are not drawn.
    const bool drawable = takeGeometry(target, g) && PixelFormat::bitsPerPixel(g.a.format) == 32;

    // A plain copy without a source, onto a target whose window flag is 0, reads the session's
    // backing store. Other calls without a source use the session's screen surface.
    if (!source && rop == 0xCC0020 && target->getWindowFlag() == 0) {
        if (drawable) screenCopy(target, g, sx, sy, sw, sh, dx, dy, dw, dh, clipCount, clips);
        target->invalidateRect(dx, dy, dx + dw, dy + dh);
        target->commitUpdate();
        return true;
    }
    if (!source) {
        RenderSession* session = RenderSessionRegistry::find(target->getSession());
        source = session ? session->getScreenSurface() : nullptr;
    }

    // Taken before the signs are removed. Two negative sizes cancel out, so only differing signs
    // mirror the image.
    const bool mirrorX = (sw < 0) != (dw < 0), mirrorY = (sh < 0) != (dh < 0);
    // A negative size extends to the left of or above its start, which is itself included. dx = 10
    // with dw = -4 becomes dx = 7 with dw = 4, covering 7 to 10. The position must be set before
    // the size changes sign.
    if (dw < 0) dx = dx + dw + 1, dw = -dw;
    if (dh < 0) dy = dy + dh + 1, dh = -dh;
    if (sw < 0) sx = sx + sw + 1, sw = -sw;
    if (sh < 0) sy = sy + sh + 1, sh = -sh;
    const bool useSource = usesSource(rop), usePattern = usesPattern(rop);
    // Kept for the invalidation at the end, because the unscaled path may shrink dx, dy, dw and dh
    // to the part the source covers.
    const int64_t invX = dx, invY = dy, invW = dw, invH = dh;

    // Scaling needs every side below 32768; beyond that nothing is drawn.
    const bool sizesOk =
        dw >= 1 && dh >= 1 && dw <= RenderLimits::kMaxSide && dh <= RenderLimits::kMaxSide &&
        (!useSource || (sw >= 1 && sh >= 1 && sw <= RenderLimits::kMaxSide && sh <= RenderLimits::kMaxSide));
    // An operation that does not use the source may run without one, and its source size is then
    // not checked.
    bool draw = drawable && sizesOk && (!useSource || source);

    View src;
    std::unique_ptr<uint32_t[]> srcImage, scaled;
    if (draw && useSource) {
        PixelArray sa;
        int64_t sox = 0, soy = 0;
        if (source->isWindowSurface() || source->isScreenSurface()) source->getOrigin(&sox, &soy);
        draw = source->getPixelArray(sa) && sa.pixels && PixelFormat::bitsPerPixel(sa.format) == 32;
        const bool scale = sw != dw || sh != dh || mirrorX || mirrorY;
        RenderRect sr{sx + sox, sy + soy, sx + sox + sw - 1, sy + soy + sh - 1};
        const RenderRect arrayRect{0, 0, sa.width - 1, sa.height - 1};
        if (draw && !scale) {
            // Unscaled: what lies outside the source array is not drawn.
            const RenderRect in = sr.intersect(arrayRect);
            if (in.isEmpty()) {
                draw = false;
            } else {
                dx += in.left - sr.left;
                dy += in.top - sr.top;
                dw = sw = in.width();
                dh = sh = in.height();
                sr = in;
            }
        }
        if (draw) {
            const bool inside = sr.intersect(arrayRect) == sr;
            // 0 means no conversion, 1 monochrome to colour, 2 colour to monochrome.
            const int conv =
                source->isMonochrome() == target->isMonochrome() ? 0 : (source->isMonochrome() ? 1 : 2);
            const bool sameArray = sa.pixels == g.a.pixels;
            // Reads the source in place only if no pixel needs changing. The same array on both
            // sides is excluded because the rows are drawn from top to bottom, and an overlapping
            // copy would read rows it had already overwritten.
            if (inside && conv == 0 && !sameArray && sa.format == g.a.format) {
                src.p = rowAt(sa, sr.left, sr.top);
                // The surface pitch is in bytes, that of a View in words.
                src.pitch = sa.pitch / 4;
                src.w = sw;
                src.h = sh;
            } else {
                srcImage = newImage(sw, sh);
                draw = srcImage != nullptr;
                if (draw) {
                    const uint32_t srcAlpha = PixelFormat::alphaMask(sa.format);
                    const uint32_t cPixel = PixelFormat::colourToPixel(colour, g.a.format);
                    const uint32_t bPixel = PixelFormat::colourToPixel(gc->getBackgroundColor(), g.a.format);
                    // Alpha is removed here as it is from each source word below, so that only the
                    // colour bits are compared.
                    const uint32_t cSource = PixelFormat::colourToPixel(colour, sa.format) & ~srcAlpha;
                    for (int64_t y = 0; y < sh; ++y) {
                        const int64_t ay = sr.top + y;
                        if (ay < 0 || ay >= sa.height) continue;
                        for (int64_t x = 0; x < sw; ++x) {
                            const int64_t ax = sr.left + x;
                            if (ax < 0 || ax >= sa.width) continue;
                            const uint32_t word = *rowAt(sa, ax, ay);
                            uint32_t v;
                            if (conv == 1) {
                                // A source pixel without colour bits takes the colour argument,
                                // any other the background colour.
                                v = (word & ~srcAlpha) == 0 ? cPixel : bPixel;
                            } else if (conv == 2) {
                                // The reverse case: pixels equal to the colour argument become all
                                // ones, the rest 0.
                                v = (word & ~srcAlpha) == cSource ? 0xFFFFFFFFu : 0;
                            } else {
                                v = sa.format == g.a.format
                                        ? word
                                        : PixelFormat::convertPixel(word, sa.format, g.a.format);
                            }
                            srcImage[y * sw + x] = v;
                        }
                    }
                    src.p = srcImage.get();
                    src.pitch = sw;
                    src.w = sw;
                    src.h = sh;
                }
            }
            if (draw && scale) {
                // Conversion has been done by now, so scaling only moves finished pixels. src must
                // still describe the unscaled image during this call; its fields are switched over
                // only afterwards.
                scaled = scaleImage(src, dw, dh, mirrorX, mirrorY, dx, dy, sx, sy);
                draw = scaled != nullptr;
                src.p = scaled.get();
                src.pitch = dw;
                src.w = dw;
                src.h = dh;
            }
        }
    }

    if (draw) {
        PatternTiles tiles;
        // Without a usable pattern the pattern operand is a row of the foreground colour, set once
        // for each piece.
        const bool havePattern = usePattern && takePattern(gc->getPattern(), tiles);
        const uint32_t fgPixel = PixelFormat::colourToPixel(gc->getForegroundColor(), g.a.format);
        const uint32_t bgPixel = PixelFormat::colourToPixel(gc->getBackgroundColor(), g.a.format);
        const bool patternToColour = havePattern && tiles.mono && !target->isMonochrome();
        const uint32_t alpha = PixelFormat::alphaMask(g.a.format);
        const uint8_t* steps = TernaryOpTable::steps(rop >> 16);
        const RenderRect dest{dx, dy, dx + dw - 1, dy + dh - 1};
        const int64_t patX = gc->getPatternOrgX(), patY = gc->getPatternOrgY();
        std::vector<uint32_t> patternRow, temp;
        forEachPiece(dest, clipCount, clips, true, g, [&](const RenderRect& piece) {
            const int64_t n = piece.width();
            // Offset of the piece within the destination, with the origin taken off, so that each
            // clip reads its matching part of the source.
            const int64_t offX = piece.left - g.ox - dest.left, offY = piece.top - g.oy - dest.top;
            if (usePattern) patternRow.assign(static_cast<size_t>(n), fgPixel);
            if (!isSimpleSourceRop(rop)) temp.assign(static_cast<size_t>(n), 0);
            for (int64_t y = piece.top; y <= piece.bottom; ++y) {
                uint32_t* d = rowAt(g.a, piece.left, y);
                const uint32_t* s = useSource ? src.p + (offY + y - piece.top) * src.pitch + offX : nullptr;
                if (havePattern) {
                    const uint32_t* prow = rowAt(tiles.a, 0, floorMod(y - patY, tiles.h));
                    int64_t pcol = floorMod(piece.left - patX, tiles.w);
                    const uint32_t patAlpha = PixelFormat::alphaMask(tiles.a.format);
                    for (int64_t i = 0; i < n; ++i) {
                        const uint32_t v = PixelFormat::convertPixel(prow[pcol], tiles.a.format, g.a.format);
                        patternRow[i] = patternToColour ? ((v & ~patAlpha) == 0 ? fgPixel : bgPixel) : v;
                        if (++pcol == tiles.w) pcol = 0;
                    }
                }
                // The common operations bypass the step table. continue here goes on to the next
                // row of the enclosing loop. The first case copies words as they are, without
                // adding alpha as the others do.
                switch (rop) {
                    case 0xCC0020:
                        std::memmove(d, s, static_cast<size_t>(n) * 4);
                        continue;
                    case 0xEE0086:
                        kTernary[8](d, s, n, alpha);
                        continue;
                    case 0x8800C6:
                        kTernary[4](d, s, n, alpha);
                        continue;
                    case 0x660046:
                        kTernary[12](d, s, n, alpha);
                        continue;
                    default:
                        break;
                }
                // The table writes only the destination row and the temporary.
                uint32_t* operands[4] = {d, const_cast<uint32_t*>(s), temp.data(),
                                         usePattern ? patternRow.data() : nullptr};
                // Runs a program of at most six steps, ended early by a 0 byte. Each step works on
                // the whole row and leaves its result in an operand that later steps can read.
                for (int k = 0; k < 6 && steps[k] != 0; ++k) {
                    // A step byte holds the function in bits 0 to 3, X in bits 4 and 5, and Y in
                    // bits 6 and 7. For example 0x4C is function 12 with X = 0 and Y = 1, so the
                    // destination becomes source XOR destination, with alpha added.
                    const int f = steps[k] & 0x0F;
                    uint32_t* x = operands[(steps[k] >> 4) & 3];
                    const uint32_t* yop = operands[(steps[k] >> 6) & 3];
                    // A step that needs an absent operand ends the program for this row, which
                    // keeps null pointers out of the row functions.
                    if (!x || (readsY(f) && !yop)) break;
                    // Where Y is not used, x is passed in its place, because ternaryRow still
                    // loads y[i].
                    kTernary[f](x, readsY(f) ? yop : x, n, alpha);
                }
            }
        });
    }

    bool smallOn = false;
    int32_t threshold = 0;
    if (RenderSession* session = RenderSessionRegistry::find(target->getSession())) {
        session->getSmallUpdateMode(smallOn, threshold);
    }
    // In small update mode a copy whose width or height is within the threshold is not
    // invalidated, only committed. Without a session smallOn stays false and the area is always
    // reported.
    if (!(smallOn && (invW <= threshold || invH <= threshold))) {
        target->invalidateRect(invX, invY, invX + invW, invY + invH);
    }
    target->commitUpdate();
    if (useSource && source) source->commitUpdate();
    return true;
}
