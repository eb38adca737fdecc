/*
 * Looks up the X11 display and window id behind an SDL window and restacks it with plain Xlib
 * calls. Windows that have no X11 handle are skipped silently, and each request is flushed so that
 * it does not linger in Xlib's output buffer.
 */
#include "WindowOrdererX11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {
bool x11Info(SDL_Window* window, Display*& display, Window& xwindow) {
    if (window == nullptr) return false;
    SDL_SysWMinfo info;
    // SDL reads this version to learn the layout of the struct, so it must be set before the
    // query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    display = info.info.x11.display;
    xwindow = info.info.x11.window;
    return display != nullptr && xwindow != 0;
}
}  // namespace

void WindowOrdererX11::orderFrontRegardless(SDL_Window* window) {
    Display* display = nullptr;
    Window xwindow = 0;
    if (!x11Info(window, display, xwindow)) return;
    // XRaiseWindow leaves the keyboard focus where it is.
    XRaiseWindow(display, xwindow);
    XFlush(display);
}

void WindowOrdererX11::orderBelow(SDL_Window* window, SDL_Window* above) {
    Display* display = nullptr;
    Window xwindow = 0;
    Display* aboveDisplay = nullptr;
    Window aboveWindow = 0;
    if (!x11Info(window, display, xwindow) || !x11Info(above, aboveDisplay, aboveWindow)) return;
    if (display != aboveDisplay) return;
    // XRestackWindows takes its list from top to bottom.
    Window stack[2] = {aboveWindow, xwindow};
    XRestackWindows(display, stack, 2);
    XFlush(display);
}
