#include "RendererStandIns.h"

#include "renderer/RenderSessionRegistry.h"

TestRenderSession::TestRenderSession(int32_t sessionId, int64_t left, int64_t top, int32_t width,
                                     int32_t height)
    : id_(sessionId),
      left_(left),
      top_(top),
      width_(width),
      height_(height),
      // As the display state makes it: one pixel larger than the bounds' sizes.
      store_(new MemoryBackingStore(width + 1, height + 1)),
      screen_(new gfxSurfaceRIP()) {
    screen_->setSession(sessionId);
    screen_->setScreenSurface();
    // Attached last, so a lookup by id finds a surface that already carries its session id.
    RenderSessionRegistry::attach(sessionId, this);
}

TestRenderSession::~TestRenderSession() { RenderSessionRegistry::detach(id_, this); }

std::unique_ptr<RenderOverlay> TestRenderSession::createOverlayWindow(int64_t l, int64_t t, int64_t w,
                                                                      int64_t h) {
    overlayLog.push_back("create " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(w) +
                         " " + std::to_string(h));
    // The overlay writes into overlayLog until it is destroyed, so it must not outlive this
    // session.
    return std::unique_ptr<RenderOverlay>(new RecordingOverlay(&overlayLog));
}
