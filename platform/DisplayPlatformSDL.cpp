/*
 * Creates the SDL client's display objects and hands their ownership to the caller. The return
 * types do not name the concrete classes, so the choice of class stays inside these methods.
 */
#include "DisplayPlatformSDL.h"

#include <SDL.h>

#include "AbstractWindow.h"
#include "CursorSDL.h"
#include "DCCursorManagerRIP.h"
#include "DummyKeyWindowSDL.h"
#include "OverlayWindowSDL.h"
#include "WindowMAC.h"
#include "ZManagerSDL.h"
#include "gfxBackingStoreMAC.h"

std::unique_ptr<AbstractWindow> DisplayPlatformSDL::createPlatformWindow() {
    return std::make_unique<WindowMAC>();
}

std::unique_ptr<ZManager> DisplayPlatformSDL::createZManager() { return std::make_unique<ZManagerSDL>(); }

std::unique_ptr<DCCursorManager> DisplayPlatformSDL::createCursorManager(int32_t sessionId) {
    // The cursor factory is passed in, which ties the manager to CursorSDL without naming it in
    // its own type.
    return std::make_unique<DCCursorManagerRIP>(sessionId, std::make_unique<CursorFactory<CursorSDL>>());
}

std::unique_ptr<AbstractgfxBackingStore> DisplayPlatformSDL::createBackingStore() {
    return std::make_unique<gfxBackingStoreMAC>();
}

std::unique_ptr<RenderOverlay> DisplayPlatformSDL::createOverlayWindow(int32_t, int64_t left, int64_t top,
                                                                       int64_t width, int64_t height) {
    // The desktop's own coordinates are SDL's screen coordinates here.
    return OverlayWindowSDL::create(left, top, width, height);
}

std::shared_ptr<void> DisplayPlatformSDL::createDummyKeyWindow(int32_t sessionId) {
    // Without SDL's video subsystem no window can be made, so the caller gets null.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
    return std::make_shared<DummyKeyWindowSDL>(sessionId);
}
