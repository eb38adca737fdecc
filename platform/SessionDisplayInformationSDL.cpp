/*
 * Answers questions about screens and manages desktop windows by running each SDL call on the main
 * thread and waiting for it. The work writes its results into the caller's local variables by
 * reference, which is sound only because the caller blocks until it is done.
 */
#include "SessionDisplayInformationSDL.h"

#include <SDL.h>

#include "DisplayInformationSDL.h"
#include "MainThreadExecutor.h"

namespace {

template <class F>
void onMain(F work) {
    try {
        // If the work cannot be run, the exception ends here and the caller's starting value
        // stands: a count of 0, false, or a null window.
        MainThreadExecutor::runAndWait(work);
    } catch (...) {
    }
}

// The display component's own screen queries, asked on the main thread.
DisplayInformationSDL& screens() {
    // Made on first use, which happens inside onMain, so it is built on the main thread too.
    static DisplayInformationSDL queries;
    return queries;
}

// query selects which of the two bounds is asked for. rect is written only on success and
// otherwise keeps its old value.
bool rectOf(bool (DisplayInformationSDL::*query)(int32_t, DisplayInformation::Bounds&), int index,
            SessionDisplayRect& rect) {
    bool ok = false;
    onMain([&] {
        DisplayInformation::Bounds b;
        ok = (screens().*query)(index, b);
        if (ok) rect = SessionDisplayRect{b.x, b.y, b.w, b.h};
    });
    return ok;
}

}  // namespace

int SessionDisplayInformationSDL::displayCount() {
    int count = 0;
    onMain([&] { count = screens().getNumVideoDisplays(); });
    return count;
}

bool SessionDisplayInformationSDL::displayBounds(int index, SessionDisplayRect& rect) {
    return rectOf(&DisplayInformationSDL::getDisplayBounds, index, rect);
}

bool SessionDisplayInformationSDL::usableBounds(int index, SessionDisplayRect& rect) {
    return rectOf(&DisplayInformationSDL::getDisplayUsableBounds, index, rect);
}

// The window is handed out as an untyped pointer and stays alive until it is passed to
// destroyDesktopWindow.
void* SessionDisplayInformationSDL::createDesktopWindow(const SessionDisplayRect& rect, const std::string& title) {
    SDL_Window* window = nullptr;
    onMain(
        [&] { window = SDL_CreateWindow(title.c_str(), rect.x, rect.y, rect.w, rect.h, SDL_WINDOW_SHOWN); });
    return window;
}

bool SessionDisplayInformationSDL::windowSize(void* window, int32_t& w, int32_t& h) {
    if (window == nullptr) return false;
    onMain([&] {
        int iw = 0, ih = 0;
        SDL_GetWindowSize(static_cast<SDL_Window*>(window), &iw, &ih);
        w = iw;
        h = ih;
    });
    return true;
}

void SessionDisplayInformationSDL::destroyDesktopWindow(void* window) {
    if (window == nullptr) return;
    onMain([&] {
        auto* w = static_cast<SDL_Window*>(window);
        // The window is painted white and brought to the screen before it is destroyed. Without a
        // surface it is just destroyed.
        if (SDL_Surface* surface = SDL_GetWindowSurface(w)) {
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 255, 255, 255));
            SDL_UpdateWindowSurface(w);
        }
        SDL_DestroyWindow(w);
    });
}
