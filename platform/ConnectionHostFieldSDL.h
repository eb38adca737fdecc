#pragma once

#include "DialogTextField.h"

// The host field of the host-address dialog: typed text arrives through SDL's
// text input; of the keys it acts only on Return (Connect), Backspace, the
// arrows, Tab (leaves the field) and Ctrl-C, -V, -X (SDL's text clipboard).
// The field has no selection of its own: the copy and cut keys take its text.
class ConnectionHostFieldSDL : public DialogTextField {
public:
    explicit ConnectionHostFieldSDL(const DialogRect& frame, const std::string& text = std::string());

    bool keyDown(const SDL_KeyboardEvent& key) override;

private:
    // Removes the characters; true when the text got shorter.
    bool strip(const char* characters);
};
