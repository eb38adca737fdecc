#pragma once

#include "MainLoopHandlers.h"

// Tells the current session's display state that the screens changed: on
// SDL's display events and when a window moved to another screen.
class ScreenObserverSDL : public ScreenChangeHandler {
public:
    static ScreenObserverSDL& instance();
    void screenChanged(const SDL_Event& event) override;
    // Whether the event tells of a changed screen layout.
    static bool isScreenChange(const SDL_Event& event);
};
