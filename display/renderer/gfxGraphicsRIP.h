/*
 * Declares the context that gathers host state through its setters and serves it to the raster
 * engine through its getters. An operation passes the context itself along, so the engine sees the
 * values as they stand at that call. Surfaces are borrowed, while the clip list, the dashes and
 * the overlay belong to the context.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "renderer/AbstractgfxGraphics.h"

class RenderOverlay;
class RenderSession;

// The software graphics context: the host's drawing state and a target, with
// every drawing operation handed to the raster engine.
class gfxGraphicsRIP : public AbstractgfxGraphics {
public:
    gfxGraphicsRIP();
    // Defined in the source file because RenderOverlay is incomplete here, and unique_ptr needs
    // the full type to delete it.
    ~gfxGraphicsRIP() override;
    // Not copyable: the overlay has a single owner.
    gfxGraphicsRIP(const gfxGraphicsRIP&) = delete;
    gfxGraphicsRIP& operator=(const gfxGraphicsRIP&) = delete;

    // Only stores the id. It has to be set before setTarget is given null, which uses it to find
    // the screen surface.
    void setSession(int32_t sessionId) override { session_ = sessionId; }
    bool setTarget(AbstractgfxSurface* surface) override;
    bool selectTarget(AbstractgfxSurface* surface) override;
    // Nothing is buffered, so there is nothing to finish; setTarget and the destructor still call
    // it before they let go of a target.
    bool prepareTarget() override { return true; }
    bool SetClipRegion(uint64_t count, const RenderRect* rects) override;
    bool setForegroundColor(uint32_t colour) override;
    bool setBackgroundColor(uint32_t colour) override;
    bool setBackgroundMode(int32_t mode) override;
    bool setRasterMode(int32_t mode) override;
    bool setStoredObject(void* object) override;
    bool setIntegerAttribute(int32_t value) override;
    bool setDashes(uint32_t count, const uint8_t* dashes) override;
    bool setPlaneMask(uint32_t mask) override;
    bool setDepth(int32_t depth) override;
    bool setSourceRop(uint64_t rop) override;
    bool setPattern(AbstractgfxSurface* surface) override;
    bool setPatternOrg(int32_t x, int32_t y) override;
    void forgetSurface(AbstractgfxSurface* surface) override;

    bool fillRectangle(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    bool fillRectangles(uint64_t count, const RenderRect* rects) override;
    bool DrawRectangle(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    bool DrawRectangles(uint64_t count, const RenderRect* rects) override;
    bool DrawArcs(uint64_t count, const int64_t* arcs) override;
    // count is the number of points, so the array holds twice as many values, as x, y pairs; the
    // same goes for DrawPolyline.
    bool DrawSegments(uint64_t count, const int64_t* points) override;
    bool DrawPolyline(uint64_t count, const int64_t* points) override;
    bool DrawLine(int64_t x1, int64_t y1, int64_t x2, int64_t y2) override;
    bool drawText(gfxFontClientRIP* glyphs, uint64_t glyphCount, const int64_t* indexes,
                  uint64_t defaultClipCount, const RenderRect* defaultClips, uint64_t xCount,
                  const int64_t* xs, uint64_t yCount, const int64_t* ys, const RenderRect* bounds) override;
    bool drawSurface(int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t dx, int32_t dy, int32_t dw,
                     int32_t dh, AbstractgfxSurface* source, uint64_t defaultClipCount,
                     const RenderRect* defaultClips, uint32_t colour) override;
    bool PushPixels(AbstractgfxSurface* mask, const RenderRect& rect) override;

    int32_t getRasterMode() override { return rasterMode_; }
    // Stored as 64 bits but handed out as the low 32, the width the RasterEngine tests take.
    uint32_t getSourceRop() override { return static_cast<uint32_t>(sourceRop_); }
    uint32_t getForegroundColor() override { return foreground_; }
    uint32_t getBackgroundColor() override { return background_; }
    AbstractgfxSurface* getPattern() override { return pattern_; }
    int32_t getPatternOrgX() override { return patternX_; }
    int32_t getPatternOrgY() override { return patternY_; }
    int32_t getBackgroundMode() override { return backgroundMode_; }
    uint64_t getClipCount() override { return clips_.size(); }
    // The pointer is valid until the next SetClipRegion, which rebuilds the list; null stands for
    // an empty list.
    const RenderRect* getClipRects() override { return clips_.empty() ? nullptr : clips_.data(); }

    AbstractgfxSurface* getTarget() const { return target_; }
    int32_t getSession() const { return session_; }
    void* getStoredObject() const { return storedObject_; }
    int32_t getIntegerAttribute() const { return integerAttribute_; }
    const std::vector<uint8_t>& getDashes() const { return dashes_; }
    uint32_t getPlaneMask() const { return planeMask_; }
    int32_t getDepth() const { return depth_; }
    bool hasOverlay() const { return overlay_ != nullptr; }

private:
    // Steps before the engine of the operations that show pending windows.
    bool beginDrawing();
    // Null while no state is registered under the id, so callers test it before use.
    RenderSession* session() const;

    // Neither surface is owned; forgetSurface clears both pointers when a surface goes away.
    AbstractgfxSurface* target_ = nullptr;
    AbstractgfxSurface* pattern_ = nullptr;
    int32_t session_ = 0;
    int32_t patternX_ = 0;
    int32_t patternY_ = 0;
    uint32_t foreground_ = 0;
    uint32_t background_ = 0x00FFFFFF;
    int32_t backgroundMode_ = 1;
    int32_t rasterMode_ = 2;
    // For this default RasterEngine::usesSource is true and usesPattern is false, so a copy needs
    // no pattern surface.
    uint64_t sourceRop_ = 0xCC0020;
    void* storedObject_ = nullptr;
    int32_t integerAttribute_ = 0;
    std::vector<uint8_t> dashes_;
    // Starts with all bits set although depth_ starts at 1; the two agree only after setDepth,
    // which would make the mask 1 for that depth.
    uint32_t planeMask_ = 0xFFFFFFFF;
    int32_t depth_ = 1;
    std::vector<RenderRect> clips_;
    // Null until DrawRectangle first needs it, then kept for the life of the context, whose end
    // closes it.
    std::unique_ptr<RenderOverlay> overlay_;
};
