/*
 * Turns SDL window ids into host windows and serves focus, expose and repaint requests for them.
 * The path runs from id to SDL window, to host window, to the session's display state and its
 * backing store, and a missing link ends the request without an error. Drawing then takes one of
 * two routes: a WindowMAC with Metal in use draws itself through drawView, while other cases let
 * the store draw into the window.
 */
#include "WindowAccessSDL.h"

#include <SDL.h>

#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"
#include "WindowMAC.h"
#include "WindowSDL.h"
#include "gfxBackingStoreMAC.h"

namespace {

// window is filled in even when the result is null, so a caller can tell an SDL window without a
// host window from an unknown id.
WindowSDL* remoteWindow(uint32_t sdlWindowId, SDL_Window*& window) {
    window = SDL_GetWindowFromID(sdlWindowId);
    return window != nullptr ? WindowSDL::fromSDLWindow(window) : nullptr;
}

// Also null when the session's store is of another type.
gfxBackingStoreMAC* storeOf(const WindowSDL& remote) {
    SessionDisplayState* state = DisplayStateRegistry::getInstance().findState(remote.getSessionId());
    if (state == nullptr) return nullptr;
    return dynamic_cast<gfxBackingStoreMAC*>(state->getBackingStore());
}

// The desktop window of the current session shows the whole store again.
void presentDesktopWindow(SDL_Window* window) {
    if (window == nullptr || !DisplayStateRegistry::exists()) return;
    SessionDisplayState* state = DisplayStateRegistry::getInstance().findState(currentSessionId.load());
    auto* store = state != nullptr ? dynamic_cast<gfxBackingStoreMAC*>(state->getBackingStore()) : nullptr;
    // Other windows that have no host window behind them are left alone.
    if (store != nullptr && store->getDesktopWindow() == window) store->present();
}

}  // namespace

WindowAccessSDL& WindowAccessSDL::instance() {
    static WindowAccessSDL access;
    return access;
}

bool WindowAccessSDL::findWindow(uint32_t sdlWindowId, WindowInfo& info) {
    // Reset first, so a false return leaves the defaults and no data of an earlier lookup.
    info = WindowInfo();
    SDL_Window* window = nullptr;
    WindowSDL* remote = remoteWindow(sdlWindowId, window);
    if (remote == nullptr) return false;
    info.hasWindowObject = true;
    info.hostId = remote->getWindowId();
    return true;
}

void WindowAccessSDL::restoreFocus(uint32_t sdlWindowId) {
    SDL_Window* window = nullptr;
    // A dynamic_cast of null yields null, so unknown ids and windows that are not a WindowMAC both
    // end here quietly.
    if (auto* refined = dynamic_cast<WindowMAC*>(remoteWindow(sdlWindowId, window))) refined->restoreFocus();
}

void WindowAccessSDL::windowEvent(uint32_t sdlWindowId, const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT) return;
    const uint8_t kind = event.window.event;
    if (kind != SDL_WINDOWEVENT_SHOWN && kind != SDL_WINDOWEVENT_EXPOSED) return;
    SDL_Window* window = nullptr;
    WindowSDL* remote = remoteWindow(sdlWindowId, window);
    // With an unknown id window is null too, and presentDesktopWindow returns at once.
    if (remote == nullptr) {
        presentDesktopWindow(window);
        return;
    }
    gfxBackingStoreMAC* store = storeOf(*remote);
    if (store == nullptr) {
        // Nothing to draw from, but the window must be able to ask again.
        remote->clearInvalidate();
        return;
    }
    auto* refined = dynamic_cast<WindowMAC*>(remote);
    if (refined != nullptr && isUsingMetal()) {
        // A texture presenter owns the window's pixels: no window surface beside it.
        store->updateWindow(window);
        refined->drawView();
        return;
    }
    // The whole window in its own coordinates: a window of 800 by 600 passes 0, 0, 800, 600.
    store->drawWindowImage(window, 0, 0, remote->getWidth(), remote->getHeight());
}

void WindowAccessSDL::repaint(uint32_t sdlWindowId, const DisplayRect& rectangle) {
    SDL_Window* window = nullptr;
    WindowSDL* remote = remoteWindow(sdlWindowId, window);
    if (remote == nullptr) return;
    gfxBackingStoreMAC* store = storeOf(*remote);
    if (store == nullptr) {
        remote->clearInvalidate();
        return;
    }
    auto* refined = dynamic_cast<WindowMAC*>(remote);
    // The presenter uploads the dirty part that the store reports, so the requested rectangle
    // plays no part on this route.
    if (refined != nullptr && isUsingMetal()) {
        refined->drawView();
        return;
    }
    store->drawWindowImage(window, rectangle.left, rectangle.top, rectangle.right, rectangle.bottom);
}
