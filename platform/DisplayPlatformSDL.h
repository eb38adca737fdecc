#pragma once

#include <memory>

#include "DisplayPlatform.h"

class AbstractgfxBackingStore;

// The display objects of the SDL client: local windows, their stacking order
// and the SDL cursors.
class DisplayPlatformSDL : public DisplayPlatform {
public:
    std::unique_ptr<AbstractWindow> createPlatformWindow() override;
    std::unique_ptr<ZManager> createZManager() override;
    std::unique_ptr<DCCursorManager> createCursorManager(int32_t sessionId) override;
    std::unique_ptr<RenderOverlay> createOverlayWindow(int32_t sessionId, int64_t left, int64_t top,
                                                       int64_t width, int64_t height) override;
    std::shared_ptr<void> createDummyKeyWindow(int32_t sessionId) override;

    // The session display state's backing store.
    static std::unique_ptr<AbstractgfxBackingStore> createBackingStore();
};
