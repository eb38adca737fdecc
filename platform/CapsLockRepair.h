#pragma once

#include <cstdint>

// SDL can miss the release of Caps Lock when the focus moves; the X
// keyboard's lock state tells when its modifier state is stale.
struct CapsLockKeyUp {
    bool needed = false;
    uint32_t type = 0x301;  // key up
    uint32_t windowId = 0;
    uint16_t scancode = 57;
    int32_t keyCode = 0x40000039;
    uint16_t modifiers = 0;
};

// eventCapsLock: the lock state the system reports; sdlModifiers: SDL's
// modifier state; capsKeyDown: SDL's key state of Caps Lock.
CapsLockKeyUp repairCapsLock(bool eventCapsLock, uint16_t sdlModifiers, bool capsKeyDown,
                             uint32_t focusWindowId);

// Reads SDL's state and the X keyboard's lock, and pushes the key-up when needed.
void repairCapsLockNow();
