#pragma once

#include <cstdint>

#include "renderer/RenderRect.h"

class AbstractgfxSurface;
class gfxFontClientRIP;

// A graphics context: drawing state the host sets attribute by attribute and
// the drawing operations that use it on a target surface.
class AbstractgfxGraphics {
public:
    virtual ~AbstractgfxGraphics() = default;

    virtual void setSession(int32_t sessionId) = 0;
    virtual bool setTarget(AbstractgfxSurface* surface) = 0;
    virtual bool selectTarget(AbstractgfxSurface* surface) = 0;
    virtual bool prepareTarget() = 0;
    virtual bool SetClipRegion(uint64_t count, const RenderRect* rects) = 0;
    virtual bool setForegroundColor(uint32_t colour) = 0;
    virtual bool setBackgroundColor(uint32_t colour) = 0;
    virtual bool setBackgroundMode(int32_t mode) = 0;
    virtual bool setRasterMode(int32_t mode) = 0;
    virtual bool setStoredObject(void* object) = 0;
    virtual bool setIntegerAttribute(int32_t value) = 0;
    virtual bool setDashes(uint32_t count, const uint8_t* dashes) = 0;
    virtual bool setPlaneMask(uint32_t mask) = 0;
    virtual bool setDepth(int32_t depth) = 0;
    virtual bool setSourceRop(uint64_t rop) = 0;
    virtual bool setPattern(AbstractgfxSurface* surface) = 0;
    virtual bool setPatternOrg(int32_t x, int32_t y) = 0;
    // Drops every reference to a surface that is about to be destroyed (as
    // target or pattern), so the context never draws through a stale pointer.
    virtual void forgetSurface(AbstractgfxSurface* surface) = 0;

    virtual bool fillRectangle(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    virtual bool fillRectangles(uint64_t count, const RenderRect* rects) = 0;
    virtual bool DrawRectangle(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    virtual bool DrawRectangles(uint64_t count, const RenderRect* rects) = 0;
    // Six values an arc: the rectangle's four, then the two angles.
    virtual bool DrawArcs(uint64_t count, const int64_t* arcs) = 0;
    // Points as x, y pairs.
    virtual bool DrawSegments(uint64_t count, const int64_t* points) = 0;
    virtual bool DrawPolyline(uint64_t count, const int64_t* points) = 0;
    virtual bool DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2) = 0;
    virtual bool drawText(gfxFontClientRIP* glyphs, uint64_t glyphCount, const int64_t* indexes,
                          uint64_t defaultClipCount, const RenderRect* defaultClips, uint64_t xCount,
                          const int64_t* xs, uint64_t yCount, const int64_t* ys,
                          const RenderRect* bounds) = 0;
    virtual bool drawSurface(int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t dx, int32_t dy,
                             int32_t dw, int32_t dh, AbstractgfxSurface* source, uint64_t defaultClipCount,
                             const RenderRect* defaultClips, uint32_t colour) = 0;
    virtual bool PushPixels(AbstractgfxSurface* mask, const RenderRect& rect) = 0;

    virtual int32_t getRasterMode() = 0;
    virtual uint32_t getSourceRop() = 0;
    virtual uint32_t getForegroundColor() = 0;
    virtual uint32_t getBackgroundColor() = 0;
    virtual AbstractgfxSurface* getPattern() = 0;
    virtual int32_t getPatternOrgX() = 0;
    virtual int32_t getPatternOrgY() = 0;
    virtual int32_t getBackgroundMode() = 0;
    virtual uint64_t getClipCount() = 0;
    virtual const RenderRect* getClipRects() = 0;
};
