/*
 * Answers display and Caps Lock queries straight from SDL; the bounds methods report failure by
 * returning false.
 */
#include "DisplayInformationSDL.h"

#include <SDL.h>

int32_t DisplayInformationSDL::getNumVideoDisplays() { return SDL_GetNumVideoDisplays(); }

bool DisplayInformationSDL::getDisplayBounds(int32_t index, Bounds& bounds) {
    SDL_Rect r;
    // SDL returns 0 on success; on failure the caller's bounds stay as they were.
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

void DisplayInformationSDL::serviceInput() { SDL_PumpEvents(); }
