/*
 * Stores the drawing state and hands each operation, together with this context, to RasterEngine,
 * which can read the state back through the getters. Setters only record values, so a change
 * affects later operations alone. Fills, text, surface copies and pixel pushes go through
 * beginDrawing and return false without a target, while outlines and lines bypass it and return
 * true. The session is looked up by id on each use rather than held.
 */
#include "renderer/gfxGraphicsRIP.h"

#include <cstdio>

#include "renderer/AbstractgfxSurface.h"
#include "renderer/RasterEngine.h"
#include "renderer/RenderOverlay.h"
#include "renderer/RenderSession.h"
#include "renderer/RenderSessionRegistry.h"
#include "renderer/RenderWindow.h"

gfxGraphicsRIP::gfxGraphicsRIP() : dashes_{4, 4} {}

gfxGraphicsRIP::~gfxGraphicsRIP() {
    overlay_.reset();
    prepareTarget();
}

RenderSession* gfxGraphicsRIP::session() const { return RenderSessionRegistry::find(session_); }

// Null selects the session's screen surface. If the session is not registered or has no screen
// surface yet, the context is left without a target, and the result is still true.
bool gfxGraphicsRIP::setTarget(AbstractgfxSurface* surface) {
    prepareTarget();
    if (!surface) {
        RenderSession* s = session();
        surface = s ? s->getScreenSurface() : nullptr;
    }
    target_ = surface;
    return true;
}

bool gfxGraphicsRIP::selectTarget(AbstractgfxSurface* surface) {
    // Null while a target is set differs from it, so the call falls back to the screen surface
    // through setTarget.
    if (surface != target_) return setTarget(surface);
    return true;
}

// The rectangles are copied, so the caller's array may go away afterwards. A zero count or a null
// array leaves the list empty.
bool gfxGraphicsRIP::SetClipRegion(uint64_t count, const RenderRect* rects) {
    clips_.clear();
    if (count > 0 && rects) clips_.assign(rects, rects + count);
    return true;
}

bool gfxGraphicsRIP::setForegroundColor(uint32_t colour) {
    foreground_ = colour;
    return true;
}

bool gfxGraphicsRIP::setBackgroundColor(uint32_t colour) {
    background_ = colour;
    return true;
}

bool gfxGraphicsRIP::setBackgroundMode(int32_t mode) {
    backgroundMode_ = mode;
    return true;
}

bool gfxGraphicsRIP::setRasterMode(int32_t mode) {
    rasterMode_ = mode;
    return true;
}

bool gfxGraphicsRIP::setStoredObject(void* object) {
    storedObject_ = object;
    return true;
}

bool gfxGraphicsRIP::setIntegerAttribute(int32_t value) {
    integerAttribute_ = value;
    return true;
}

bool gfxGraphicsRIP::setDashes(uint32_t count, const uint8_t* dashes) {
    // An empty or null list clears the dashes; it does not bring back the initial 4, 4.
    dashes_.clear();
    if (count > 0 && dashes) dashes_.assign(dashes, dashes + count);
    return true;
}

bool gfxGraphicsRIP::setPlaneMask(uint32_t mask) {
    planeMask_ = mask;
    return true;
}

bool gfxGraphicsRIP::setDepth(int32_t depth) {
    depth_ = depth;
    // Depth 32 wraps to a mask of 0, which the host is known to expect.
    const uint32_t shift = static_cast<uint32_t>(depth) % 32u;
    // Replaces whatever setPlaneMask stored, so a custom mask must be set after the depth. Depth 8
    // gives 0xFF and depth 24 gives 0xFFFFFF.
    planeMask_ = (1u << shift) - 1u;
    return true;
}

bool gfxGraphicsRIP::setSourceRop(uint64_t rop) {
    sourceRop_ = rop;
    return true;
}

bool gfxGraphicsRIP::setPattern(AbstractgfxSurface* surface) {
    pattern_ = surface;
    return true;
}

bool gfxGraphicsRIP::setPatternOrg(int32_t x, int32_t y) {
    patternX_ = x;
    patternY_ = y;
    return true;
}

// Has to be called before a surface in use here is destroyed, since target_ and pattern_ are plain
// pointers. Losing the target does not select the screen surface; that takes a new setTarget call.
void gfxGraphicsRIP::forgetSurface(AbstractgfxSurface* surface) {
    if (!surface) return;
    if (target_ == surface) target_ = nullptr;
    if (pattern_ == surface) pattern_ = nullptr;
}

bool gfxGraphicsRIP::beginDrawing() {
    if (!target_) return false;
    // Drawing is what a window with delayed showing waits for, so it is shown here, before the
    // engine runs.
    if (target_->isWindowSurface() && target_->getWindow()) target_->getWindow()->showPending();
    // The carets of the software renderer draw nothing, so there is nothing to
    // hide around the drawing.
    return true;
}

bool gfxGraphicsRIP::fillRectangle(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (!beginDrawing()) return false;
    // The engine's own result is dropped here and in the other operations; true says only that
    // there was a target to draw on.
    RasterEngine::fillRectPattern(target_, this, left, top, right, bottom);
    return true;
}

bool gfxGraphicsRIP::fillRectangles(uint64_t count, const RenderRect* rects) {
    if (!beginDrawing()) return false;
    RasterEngine::fillRects(target_, this, count, rects);
    return true;
}

bool gfxGraphicsRIP::DrawRectangles(uint64_t count, const RenderRect* rects) {
    if (!target_ || !rects || count == 0) return true;
    std::vector<RenderRect> edges;
    edges.reserve(static_cast<size_t>(count) * 4);
    for (uint64_t i = 0; i < count; ++i) {
        // low32 leaves 32-bit values in 64-bit fields, so the steps of 1 below cannot overflow.
        const RenderRect r = rects[i].low32();
        // Each outline becomes four thin fills: 10, 20, 30, 40 gives (10, 20, 30, 21), (29, 20,
        // 30, 40), (10, 39, 30, 40) and (10, 20, 11, 40).
        edges.push_back({r.left, r.top, r.right, r.top + 1});
        edges.push_back({r.right - 1, r.top, r.right, r.bottom});
        edges.push_back({r.left, r.bottom - 1, r.right, r.bottom});
        edges.push_back({r.left, r.top, r.left + 1, r.bottom});
    }
    RasterEngine::fillRects(target_, this, edges.size(), edges.data());
    return true;
}

bool gfxGraphicsRIP::DrawRectangle(int64_t left64, int64_t top64, int64_t right64, int64_t bottom64) {
    const int64_t left = static_cast<int32_t>(left64), top = static_cast<int32_t>(top64);
    const int64_t right = static_cast<int32_t>(right64), bottom = static_cast<int32_t>(bottom64);
    RenderSession* s = session();
    // In a seamless session a frame drawn on the screen surface in raster mode 4 goes to the
    // overlay, and the surface's pixels stay untouched. Other rectangles become ordinary outlines.
    if (target_ && target_->isScreenSurface() && rasterMode_ == 4 && s && s->isSeamless()) {
        int64_t bl = 0, bt = 0, br = 0, bb = 0;
        s->getDisplayBounds(bl, bt, br, bb);
        // Made on first need and then reused, so it keeps the display bounds of that moment.
        if (!overlay_) overlay_ = s->createOverlayWindow(bl, bt, br - bl + 1, bb - bt + 1);
        if (overlay_ && foreground_ == 0) {
            // The overlay counts upwards, so y is measured from the bounds' bottom: bottom 1080
            // and a frame bottom of 400 give 1080 - 400 - 1 = 679.
            overlay_->showOverlayFrame(left - bl, bb - bottom - 1, right - left + 1, bottom - top + 1);
        }
        // Returns true even when no overlay could be made or the foreground is not 0; in the
        // latter case an earlier frame is left as it was.
        return true;
    }
    const RenderRect r{left, top, right, bottom};
    return DrawRectangles(1, &r);
}

bool gfxGraphicsRIP::DrawArcs(uint64_t, const int64_t*) {
    // Only reports the call; returning true lets the caller carry on.
    std::fputs("drawArcs called but not supported.\n", stderr);
    return true;
}

bool gfxGraphicsRIP::DrawSegments(uint64_t count, const int64_t* p) {
    if (!target_ || !p) return true;
    for (uint64_t i = 0; i + 1 < count; i += 2) {
        RasterEngine::drawLines(target_, this, static_cast<int32_t>(p[2 * i]),
                                static_cast<int32_t>(p[2 * i + 1]), static_cast<int32_t>(p[2 * i + 2]),
                                static_cast<int32_t>(p[2 * i + 3]));
    }
    return true;
}

bool gfxGraphicsRIP::DrawPolyline(uint64_t count, const int64_t* p) {
    if (!target_ || !p) return true;
    // Each point is joined to the next, so 4 points give 3 lines and a single point gives none.
    for (uint64_t i = 0; i + 1 < count; ++i) {
        RasterEngine::drawLines(target_, this, static_cast<int32_t>(p[2 * i]),
                                static_cast<int32_t>(p[2 * i + 1]), static_cast<int32_t>(p[2 * i + 2]),
                                static_cast<int32_t>(p[2 * i + 3]));
    }
    return true;
}

bool gfxGraphicsRIP::DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
    const int64_t points[4] = {x1, y1, x2, y2};
    return DrawPolyline(2, points);
}

bool gfxGraphicsRIP::drawText(gfxFontClientRIP* glyphs, uint64_t glyphCount, const int64_t* indexes,
                              uint64_t defaultClipCount, const RenderRect* defaultClips, uint64_t xCount,
                              const int64_t* xs, uint64_t yCount, const int64_t* ys,
                              const RenderRect* bounds) {
    if (!beginDrawing()) return false;
    RasterEngine::drawGlyphs(target_, this, glyphs, glyphCount, indexes, defaultClipCount, defaultClips,
                             xCount, xs, yCount, ys, bounds);
    return true;
}

bool gfxGraphicsRIP::drawSurface(int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t dx, int32_t dy,
                                 int32_t dw, int32_t dh, AbstractgfxSurface* source,
                                 uint64_t defaultClipCount, const RenderRect* defaultClips, uint32_t colour) {
    if (!beginDrawing()) return false;
    RasterEngine::stretchBlit(target_, this, sx, sy, sw, sh, dx, dy, dw, dh, source, defaultClipCount,
                              defaultClips, colour);
    return true;
}

bool gfxGraphicsRIP::PushPixels(AbstractgfxSurface* mask, const RenderRect& rect) {
    // The mask is tested first, so a call without one does not show a pending window.
    if (!mask || !beginDrawing()) return false;
    RasterEngine::pushPixels(target_, this, mask, rect);
    return true;
}
