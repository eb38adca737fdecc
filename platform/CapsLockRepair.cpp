/*
 * Finds a Caps Lock bit in SDL's modifiers that the system no longer backs and queues a key
 * release without it. repairCapsLockNow gathers the modifiers, the key state and the X indicator,
 * then leaves the decision to repairCapsLock, which works on its arguments alone. The answer comes
 * back as a struct and becomes an SDL event only when needed is set.
 */
#include "CapsLockRepair.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstring>

CapsLockKeyUp repairCapsLock(bool eventCapsLock, uint16_t sdlModifiers, bool capsKeyDown,
                             uint32_t focusWindowId) {
    CapsLockKeyUp out;
    // The bit is stale only when SDL has it on, the system has it off and the key is up; a held
    // key still has its own release to come.
    if (eventCapsLock || (sdlModifiers & KMOD_CAPS) == 0 || capsKeyDown) return out;
    out.needed = true;
    out.windowId = focusWindowId;
    // Clears just the lock bit: 0x2001, Caps Lock with left Shift, becomes 0x0001.
    out.modifiers = static_cast<uint16_t>(sdlModifiers & ~KMOD_CAPS);
    return out;
}

namespace {
// The X keyboard's Caps Lock state; SDL's own guess when X is not there.
bool xCapsLock(SDL_Window* window, bool fallback) {
    if (window == nullptr) return fallback;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return fallback;
    unsigned int state = 0;
    if (XkbGetIndicatorState(info.info.x11.display, XkbUseCoreKbd, &state) != Success) return fallback;
    return (state & 0x1) != 0;
}
}  // namespace

void repairCapsLockNow() {
    SDL_Window* focus = SDL_GetKeyboardFocus();
    const uint16_t mods = static_cast<uint16_t>(SDL_GetModState());
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    const bool down = keys != nullptr && keys[SDL_SCANCODE_CAPSLOCK] != 0;
    // Without X the fallback is SDL's own bit, so both states agree and no event is pushed.
    const CapsLockKeyUp up = repairCapsLock(xCapsLock(focus, (mods & KMOD_CAPS) != 0), mods, down,
                                            focus ? SDL_GetWindowID(focus) : 0);
    if (!up.needed) return;
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = up.type;
    event.key.windowID = up.windowId;
    event.key.state = SDL_RELEASED;
    event.key.repeat = 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(up.scancode);
    event.key.keysym.sym = up.keyCode;
    event.key.keysym.mod = up.modifiers;
    SDL_PushEvent(&event);
}
