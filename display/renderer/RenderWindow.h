#pragma once

#include <cstdint>

class AbstractgfxSurface;

// What surfaces and graphics contexts need of the top-level window a surface
// is attached to.
class RenderWindow {
public:
    virtual ~RenderWindow() = default;

    // Bounds in desktop pixels as the host last set them.
    virtual int32_t getX() = 0;
    virtual int32_t getY() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;

    // The surface attached to the window (not owned); null drops it. A window
    // that is destroyed first calls its surface's detachWindow.
    virtual void setAttachedSurface(AbstractgfxSurface* surface) = 0;
    virtual AbstractgfxSurface* getAttachedSurface() = 0;

    virtual void onSurfaceFlag(uint8_t flag) = 0;
    // A changed rectangle in window coordinates, right and bottom exclusive.
    virtual void invalidate(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    // Shows a window whose showing waited for its first content.
    virtual void showPending() = 0;
};
