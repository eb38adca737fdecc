#include "DisplayInformationSDL.h"

#include <SDL.h>

#include "DialogWindow.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"

int32_t DisplayInformationSDL::getNumVideoDisplays() { return SDL_GetNumVideoDisplays(); }

bool DisplayInformationSDL::getDisplayBounds(int32_t index, Bounds& bounds) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(index, &r) != 0) return false;
    bounds = Bounds{r.x, r.y, r.w, r.h};
    return true;
}

bool DisplayInformationSDL::getDisplayUsableBounds(int32_t index, Bounds& bounds) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(index, &r) != 0) return false;
    bounds = Bounds{r.x, r.y, r.w, r.h};
    return true;
}

bool DisplayInformationSDL::isCapsLockOn() { return (SDL_GetModState() & KMOD_CAPS) != 0; }

// Local input waiting during a long batch goes to the input handler now; the
// other events of that range are dropped.
void DisplayInformationSDL::serviceInput() {
    SDL_PumpEvents();
    if (!SDL_HasEvents(SDL_WINDOWEVENT, 0x702)) return;
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_WINDOWEVENT, 0x702) == 1) {
        // The client's own dialog windows keep their input, as in the main loop.
        if (DialogWindow::dispatchEvent(event)) continue;
        InputHandler* input = MainLoop::getInputHandler();
        if (input == nullptr) continue;
        if (event.type >= SDL_KEYDOWN && event.type <= SDL_TEXTINPUT)
            input->handleKeyboardEvent(event);
        else if (event.type >= SDL_MOUSEMOTION && event.type <= SDL_MOUSEWHEEL)
            input->handleMouseEvent(event);
        else if (event.type == SDL_WINDOWEVENT)
            input->handleWindowEvent(event);
    }
}
