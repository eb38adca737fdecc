#pragma once

#include "InputWindowAccess.h"

// The input translation's view of the host's windows: which SDL window is
// which host window, and repaints through the session's backing store.
class WindowAccessSDL : public InputWindowAccess {
public:
    static WindowAccessSDL& instance();

    bool findWindow(uint32_t sdlWindowId, WindowInfo& info) override;
    void restoreFocus(uint32_t sdlWindowId) override;
    void windowEvent(uint32_t sdlWindowId, const SDL_Event& event) override;
    void repaint(uint32_t sdlWindowId, const DisplayRect& rectangle) override;
};
