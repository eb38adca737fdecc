/*
 * Supplies the default factory behind the display tables and the switch that replaces it. Callers
 * reach the factory through get(), which picks the installed platform or the built-in headless
 * one, and a platform overrides just the factories it can serve.
 */
#include "DisplayPlatform.h"

#include <atomic>

#include "AbstractWindow.h"
#include "DCCursorManager.h"
#include "ZManager.h"
#include "renderer/CaretRIP.h"
#include "renderer/RenderOverlay.h"
#include "renderer/gfxGraphicsRIP.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

std::atomic<DisplayPlatform*> g_installed{nullptr};

}  // namespace

DisplayPlatform::~DisplayPlatform() = default;

std::unique_ptr<AbstractWindow> DisplayPlatform::createPlatformWindow() { return nullptr; }
std::unique_ptr<ZManager> DisplayPlatform::createZManager() { return nullptr; }
std::unique_ptr<DCCursorManager> DisplayPlatform::createCursorManager(int32_t) { return nullptr; }

std::unique_ptr<RenderOverlay> DisplayPlatform::createOverlayWindow(int32_t, int64_t, int64_t, int64_t,
                                                                    int64_t) {
    return nullptr;
}

std::unique_ptr<AbstractgfxSurface> DisplayPlatform::createGfxSurface() {
    return std::unique_ptr<AbstractgfxSurface>(new gfxSurfaceRIP());
}

std::unique_ptr<AbstractgfxGraphics> DisplayPlatform::createGfxGraphics() {
    return std::unique_ptr<AbstractgfxGraphics>(new gfxGraphicsRIP());
}

std::unique_ptr<AbstractDCCaret> DisplayPlatform::createDCCaret() {
    return std::unique_ptr<AbstractDCCaret>(new CaretRIP());
}

std::shared_ptr<void> DisplayPlatform::createDummyKeyWindow(int32_t) { return nullptr; }

void DisplayPlatform::beep() {}

DisplayPlatform& DisplayPlatform::get() {
    // Built on the first call, even when another platform is installed, and kept until the program
    // ends, so the returned reference stays valid.
    static DisplayPlatform headless;
    DisplayPlatform* installed = g_installed.load();
    return installed ? *installed : headless;
}

DisplayPlatform* DisplayPlatform::install(DisplayPlatform* platform) {
    // The answer is null if the headless platform was in use; passing it back to install() later
    // restores the earlier state either way.
    return g_installed.exchange(platform);
}
