#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "renderer/RenderSession.h"

class gfxSurfaceRIP;
class SessionDisplayState;

// What the renderer reads of one session: the session's display state, found
// afresh on every call, and the session's screen surface, owned here. Attached
// to the renderer's registry for its lifetime.
class SessionRenderLink : public RenderSession {
public:
    typedef std::function<void(int64_t, int64_t, int64_t, int64_t)> ScreenRectSink;

    explicit SessionRenderLink(int32_t sessionId);
    ~SessionRenderLink() override;
    SessionRenderLink(const SessionRenderLink&) = delete;
    SessionRenderLink& operator=(const SessionRenderLink&) = delete;

    void setScreenRectSink(ScreenRectSink sink) { sink_ = std::move(sink); }

    // The session's backing store when it also offers its pixels to the renderer.
    RenderBackingStore* getBackingStore() override;
    AbstractgfxSurface* getScreenSurface() override;
    void getDisplayBounds(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) override;
    bool isSeamless() override;
    void mergeDirtyRect(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    void invalidateScreenRect(int64_t left, int64_t top, int64_t right, int64_t bottom) override;
    void getSmallUpdateMode(bool& on, int32_t& threshold) override;
    std::unique_ptr<RenderOverlay> createOverlayWindow(int64_t left, int64_t top, int64_t width,
                                                       int64_t height) override;

private:
    SessionDisplayState* state() const;

    const int32_t sessionId_;
    std::unique_ptr<gfxSurfaceRIP> screen_;
    ScreenRectSink sink_;
};
