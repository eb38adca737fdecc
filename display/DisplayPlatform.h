#pragma once

#include <cstdint>
#include <memory>

class AbstractDCCaret;
class AbstractWindow;
class AbstractgfxGraphics;
class AbstractgfxSurface;
class DCCursorManager;
class RenderOverlay;
class ZManager;

// Makes the objects of the display tables that reach the platform. The base
// class is the headless platform: no windows, stacking order, cursors or
// overlay (the tables then skip what needs them), a silent bell, and the
// software surfaces, contexts and carets.
class DisplayPlatform {
public:
    virtual ~DisplayPlatform();

    virtual std::unique_ptr<AbstractWindow> createPlatformWindow();
    virtual std::unique_ptr<ZManager> createZManager();
    virtual std::unique_ptr<DCCursorManager> createCursorManager(int32_t sessionId);
    // Over the given part of the session's display bounds.
    virtual std::unique_ptr<RenderOverlay> createOverlayWindow(int32_t sessionId, int64_t left, int64_t top,
                                                               int64_t width, int64_t height);
    virtual std::unique_ptr<AbstractgfxSurface> createGfxSurface();
    virtual std::unique_ptr<AbstractgfxGraphics> createGfxGraphics();
    virtual std::unique_ptr<AbstractDCCaret> createDCCaret();
    // The window that keeps the keyboard in a seamless session when the host
    // window holding it goes away; null when the platform has none.
    virtual std::shared_ptr<void> createDummyKeyWindow(int32_t sessionId);
    // The alert sound of request -35.
    virtual void beep();

    // The installed platform (the headless one when none is).
    static DisplayPlatform& get();
    // Kept, not owned; null restores the headless one. Answers the previous one.
    static DisplayPlatform* install(DisplayPlatform* platform);
};
