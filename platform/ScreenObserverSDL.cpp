/*
 * Picks the screen changes out of SDL's events and passes them to the current session's display
 * state, if it has one.
 */
#include "ScreenObserverSDL.h"

#include <SDL.h>

#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"

ScreenObserverSDL& ScreenObserverSDL::instance() {
    static ScreenObserverSDL observer;
    return observer;
}

bool ScreenObserverSDL::isScreenChange(const SDL_Event& event) {
    if (event.type == SDL_DISPLAYEVENT) return true;
    return event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED;
}

void ScreenObserverSDL::screenChanged(const SDL_Event& event) {
    if (!isScreenChange(event) || !DisplayStateRegistry::exists()) return;
    // Read once, so the zero test and the lookup use the same session.
    const int32_t session = currentSessionId.load();
    if (session == 0) return;
    if (SessionDisplayState* state = DisplayStateRegistry::getInstance().findState(session))
        state->onScreensChanged();
}
