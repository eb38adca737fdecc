#pragma once

#include <string>

// What local key translation remembers between events. Process-wide, main
// thread only.
struct KeyboardTranslationState {
    bool leftShiftDown = false;
    bool rightShiftDown = false;
    bool inputSourceKeyPressed = false;
    bool keypadKeyDown = false;
    // The last composition change deleted exactly one character and added none,
    // so the Backspace key that caused it must not go out a second time.
    bool backspaceAbsorbed = false;
    bool composing = false;
    // The composition characters the host already has.
    std::u32string composition;
    // At the last focus loss another window of the program kept the keyboard.
    bool focusStayedLocal = false;
};
