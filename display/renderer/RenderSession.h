#pragma once

#include <cstdint>
#include <memory>

class AbstractgfxSurface;
class RenderBackingStore;
class RenderOverlay;

// What the renderer needs of one session's display state and session
// settings. The display core's per-session state implements it and registers
// it with RenderSessionRegistry under the session id.
class RenderSession {
public:
    virtual ~RenderSession() = default;

    // Null before the session's backing store exists.
    virtual RenderBackingStore* getBackingStore() = 0;
    // Null before the session's screen surface exists.
    virtual AbstractgfxSurface* getScreenSurface() = 0;

    // The session's display bounds (left, top, right, bottom).
    virtual void getDisplayBounds(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) = 0;
    virtual bool isSeamless() = 0;

    // Grows the region of the backing store to present (right, bottom exclusive).
    virtual void mergeDirtyRect(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    // A changed screen rectangle in a seamless session, for the stacking order.
    virtual void invalidateScreenRect(int64_t left, int64_t top, int64_t right, int64_t bottom) = 0;
    virtual void getSmallUpdateMode(bool& on, int32_t& threshold) = 0;

    // A new overlay over the given part of the display bounds; null when none
    // can be made.
    virtual std::unique_ptr<RenderOverlay> createOverlayWindow(int64_t left, int64_t top, int64_t width,
                                                               int64_t height) = 0;

    // Desktop values: left, top, right - left and bottom - top of the display
    // bounds unless the state keeps them itself.
    virtual int64_t getDesktopLeft();
    virtual int64_t getDesktopTop();
    virtual int64_t getDesktopWidth();
    virtual int64_t getDesktopHeight();
};
