#pragma once

#include <cstdint>
#include <string>

#include "KeyboardTranslationState.h"

// Local keys and characters to the host's key codes: (set-1 scan code << 8) |
// virtual-key code, or a character << 8 sent with the Unicode flag. Scancodes
// and modifier bits are SDL's numbers; nothing here needs SDL itself.
class KeyTranslation {
public:
    // Key request flag bits.
    static constexpr uint8_t kExtended = 1;
    static constexpr uint8_t kRelease = 2;
    static constexpr uint8_t kUnicode = 4;

    // Modifier word bits (SDL's values, also the tracked-modifier bits).
    static constexpr uint32_t kLeftShift = 0x1;
    static constexpr uint32_t kRightShift = 0x2;
    static constexpr uint32_t kLeftCtrl = 0x40;
    static constexpr uint32_t kRightCtrl = 0x80;
    static constexpr uint32_t kLeftAlt = 0x100;
    static constexpr uint32_t kRightAlt = 0x200;
    static constexpr uint32_t kLeftCommand = 0x400;
    static constexpr uint32_t kRightCommand = 0x800;
    static constexpr uint32_t kNumLock = 0x1000;
    static constexpr uint32_t kCapsLock = 0x2000;
    static constexpr uint32_t kAltGr = 0x4000;
    // Ctrl, Alt or Command.
    static constexpr uint32_t kCommandKeys = 0xFC0;

    static constexpr int32_t kCapsLockKey = 0x3A14;
    static constexpr int32_t kControlKey = 0x1D11;
    static constexpr int32_t kBackspaceCode = 8;

    // One entry of each table (0: no key).
    static int32_t plainKey(int32_t scancode);
    static int32_t modifiedKey(int32_t scancode);
    static int32_t keypadKey(int32_t scancode);
    static int32_t modifierKey(int32_t scancode);
    static int32_t modifiedCharacter(char32_t character);
    static int32_t characterKey(char32_t character);
    // The keypad form of "/*-+." and digits; false for anything else.
    static bool keypadCharacterToVirtualKey(char32_t character, int32_t& code);
    // With Num Lock off a keypad digit or point stands for a navigation key:
    // that key with the keypad's scan code; 0 for the other keypad keys.
    static int32_t keypadNavigationKey(int32_t scancode);

    // The key code of a key event, or 0. May set the extended bit in flags and
    // tells whether the key is on the keypad.
    static int32_t scancodeToVirtualKey(KeyboardTranslationState& state, int32_t scancode, uint32_t modifiers,
                                        uint8_t& flags, bool& keypad);
    // Whether the character goes as a key (code set) rather than as Unicode.
    static bool characterToVirtualKey(const KeyboardTranslationState& state, char32_t character,
                                      int32_t& code, bool letters, bool digits, bool others);

    // How a composition turns from old into new: kept characters and deleted ones.
    struct Change {
        size_t kept = 0;
        size_t deleted = 0;
    };
    static Change compare(const std::u32string& oldText, const std::u32string& newText);
};
