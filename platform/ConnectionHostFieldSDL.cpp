/*
 * Acts on the few editing keys of the host field and swallows the others. strip first takes out
 * control characters that may have landed in the text; Backspace and Ctrl-V then go on to
 * DialogTextField.
 */
#include "ConnectionHostFieldSDL.h"

#include "ConnectionMACSDL.h"
#include "DialogWindow.h"

ConnectionHostFieldSDL::ConnectionHostFieldSDL(const DialogRect& frame, const std::string& text)
    : DialogTextField(frame, text) {}

bool ConnectionHostFieldSDL::strip(const char* characters) {
    const std::string kept = ConnectionMACSDL::removeCharacters(text(), characters);
    // Removal can only shorten the text, so equal sizes mean nothing was found and setText is
    // skipped.
    if (kept.size() == text().size()) return false;
    setText(kept);
    return true;
}

bool ConnectionHostFieldSDL::keyDown(const SDL_KeyboardEvent& key) {
    const SDL_Keycode sym = key.keysym.sym;
    const bool control = (key.keysym.mod & KMOD_CTRL) != 0;
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            // Stripped first, so the host given to accept holds no carriage return.
            strip("\r");
            if (ConnectionMACSDL* dialog = ConnectionMACSDL::getCurrent()) dialog->accept(text());
            return true;
        case SDLK_BACKSPACE:
            strip("\b");
            return DialogTextField::keyDown(key);
        case SDLK_LEFT:
        case SDLK_RIGHT:
        case SDLK_UP:
        case SDLK_DOWN:
            strip("\x1c\x1d\x1e\x1f");
            return true;
        case SDLK_TAB:
            strip("\t");
            if (window() != nullptr) window()->setFirstResponder(nullptr);
            return true;
        default:
            break;
    }
    if (control && (sym == SDLK_c || sym == SDLK_x)) {
        // An empty field leaves the clipboard as it was.
        if (!text().empty()) SDL_SetClipboardText(text().c_str());
        if (sym == SDLK_x && !text().empty()) setText(std::string());
        return true;
    }
    if (control && sym == SDLK_v) return DialogTextField::keyDown(key);
    // Other keys count as handled too.
    return true;
}
