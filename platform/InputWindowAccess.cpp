/*
 * Default answers for when no program windows are known: the lookup fails, focus and repaint
 * requests do nothing, and the keyboard questions go to SDL.
 */
#include "InputWindowAccess.h"

#include <SDL.h>

InputWindowAccess::~InputWindowAccess() = default;

bool InputWindowAccess::findWindow(uint32_t, WindowInfo& info) {
    info = WindowInfo();
    return false;
}

void InputWindowAccess::restoreFocus(uint32_t) {}

void InputWindowAccess::windowEvent(uint32_t, const SDL_Event&) {}

void InputWindowAccess::repaint(uint32_t, const DisplayRect&) {}

bool InputWindowAccess::anyWindowHasKeyboardFocus() {
    SDL_PumpEvents();
    return SDL_GetKeyboardFocus() != nullptr;
}

void InputWindowAccess::shiftKeysDown(bool& left, bool& right) {
    int count = 0;
    // Nothing is pumped here, so the answer is only as fresh as SDL's last event pump.
    const Uint8* keys = SDL_GetKeyboardState(&count);
    left = keys != nullptr && count > SDL_SCANCODE_LSHIFT && keys[SDL_SCANCODE_LSHIFT] != 0;
    right = keys != nullptr && count > SDL_SCANCODE_RSHIFT && keys[SDL_SCANCODE_RSHIFT] != 0;
}
