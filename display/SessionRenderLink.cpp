/*
 * Answers the renderer's questions about one session by passing them to the display state, the
 * session access object or the platform. The link can be found through the renderer's registry
 * until its destructor detaches it. The state is looked up by id for each call that needs it, so a
 * link may exist without one; such calls do nothing or give a default.
 */
#include "SessionRenderLink.h"

#include "AbstractgfxBackingStore.h"
#include "DisplayPlatform.h"
#include "DisplaySessionAccess.h"
#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"
#include "renderer/RenderBackingStore.h"
#include "renderer/RenderOverlay.h"
#include "renderer/RenderSessionRegistry.h"
#include "renderer/gfxSurfaceRIP.h"

SessionRenderLink::SessionRenderLink(int32_t sessionId)
    : sessionId_(sessionId), screen_(new gfxSurfaceRIP()) {
    screen_->setSession(sessionId);
    screen_->setScreenSurface();
    // Registered last, so that a renderer finding the link gets a surface that already has its
    // session and screen mark.
    RenderSessionRegistry::attach(sessionId_, this);
}

SessionRenderLink::~SessionRenderLink() { RenderSessionRegistry::detach(sessionId_, this); }

SessionDisplayState* SessionRenderLink::state() const {
    if (!DisplayStateRegistry::exists()) return nullptr;
    return DisplayStateRegistry::getInstance().findState(sessionId_);
}

RenderBackingStore* SessionRenderLink::getBackingStore() {
    SessionDisplayState* s = state();
    // Null when the state has no store yet, and also when its store does not implement
    // RenderBackingStore.
    return s ? dynamic_cast<RenderBackingStore*>(s->getBackingStore()) : nullptr;
}

AbstractgfxSurface* SessionRenderLink::getScreenSurface() { return screen_.get(); }

void SessionRenderLink::getDisplayBounds(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) {
    DisplayRect b;
    DisplaySessionAccess::get().getDisplayBounds(sessionId_, b);
    left = b.left;
    top = b.top;
    right = b.right;
    bottom = b.bottom;
}

bool SessionRenderLink::isSeamless() { return DisplaySessionAccess::get().isSeamless(sessionId_); }

void SessionRenderLink::mergeDirtyRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    if (SessionDisplayState* s = state()) s->mergeDirtyRect(left, top, right, bottom);
}

void SessionRenderLink::invalidateScreenRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    // Calling an empty std::function throws, so rectangles are dropped while no sink is set.
    if (sink_) sink_(left, top, right, bottom);
}

void SessionRenderLink::getSmallUpdateMode(bool& on, int32_t& threshold) {
    // Without a state the caller gets off and 5, the values a new state starts with.
    on = false;
    threshold = 5;
    if (SessionDisplayState* s = state()) {
        on = s->getSmallUpdateMode();
        threshold = s->getSmallUpdateThreshold();
    }
}

std::unique_ptr<RenderOverlay> SessionRenderLink::createOverlayWindow(int64_t left, int64_t top,
                                                                      int64_t width, int64_t height) {
    return DisplayPlatform::get().createOverlayWindow(sessionId_, left, top, width, height);
}
