/*
 * Reads a window's SDL flags, giving 0 without a window.
 */
#include "SDLWindowHolder.h"

#include <SDL.h>

uint32_t SDLWindowHolder::getSDLWindowFlags() {
    SDL_Window* window = getSDLWindow();
    return window != nullptr ? SDL_GetWindowFlags(window) : 0;
}
