/*
 * Keeps a line of UTF-8 text that is edited only at its end. Backspace, pasted text and typed text
 * all finish in edited, which asks for a redraw and runs the change handler; setText bypasses it,
 * so a program's own assignment does not notify. Cuts fall on character boundaries, found by
 * stepping over continuation bytes, those whose top two bits are 10.
 */
#include "DialogTextField.h"

#include <SDL_ttf.h>

#include "DialogFonts.h"
#include "DialogPainter.h"
#include "DialogWindow.h"

DialogTextField::DialogTextField(const DialogRect& frame, const std::string& text)
    : DialogControl(frame), text_(text) {}

void DialogTextField::setText(const std::string& text) {
    text_ = text;
    if (maxBytes_ != 0 && text_.size() > maxBytes_) {
        text_.resize(maxBytes_);
        // Never end inside a character.
        size_t lead = text_.size();
        while (lead > 0 && (static_cast<unsigned char>(text_[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            unsigned char b = static_cast<unsigned char>(text_[lead - 1]);
            // The lead byte tells the character's length. With a limit of 2, the bytes 61 C3 A9
            // are cut to 61 C3; C3 needs 2 bytes but only 1 is left, so the text becomes 61.
            size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (text_.size() - (lead - 1) < need) text_.resize(lead - 1);
        }
    }
    changed();
}

void DialogTextField::setFont(const std::string& family, int pointSize) {
    family_ = family;
    pointSize_ = pointSize;
    changed();
}

void DialogTextField::draw(DialogPainter& painter) {
    SDL_Rect r = pixelRect();
    painter.fill(r, DialogPainter::kField);
    bool focused = window() != nullptr && window()->firstResponder() == this;
    painter.frame(r, focused ? DialogPainter::kSelection : DialogPainter::kBorder);
    SDL_Rect inner{r.x + 4, r.y, r.w - 8, r.h};
    TTF_Font* font = DialogFonts::get(family_, pointSize_);
    // Show the end of a text longer than the field.
    int w = 0;
    size_t start = 0;
    if (font != nullptr) {
        // Drops characters from the front until the rest fits, with 2 pixels kept for the caret. A
        // measuring error also ends the loop.
        while (start < text_.size() && TTF_SizeUTF8(font, text_.c_str() + start, &w, nullptr) == 0 &&
               w > inner.w - 2) {
            ++start;
            while (start < text_.size() && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) ++start;
        }
    }
    std::string shown = text_.substr(start);
    painter.text(font, shown, inner, isEnabled() ? DialogPainter::kText : DialogPainter::kDisabledText,
                 DialogPainter::Align::Left);
    if (focused && font != nullptr) {
        int tw = 0;
        if (!shown.empty()) TTF_SizeUTF8(font, shown.c_str(), &tw, nullptr);
        int h = TTF_FontHeight(font);
        painter.fill(SDL_Rect{inner.x + tw + 1, r.y + (r.h - h) / 2, 1, h}, DialogPainter::kText);
    }
}

bool DialogTextField::mouseDown(int, int) {
    if (isEnabled() && window() != nullptr) window()->setFirstResponder(this);
    return true;
}

bool DialogTextField::keyDown(const SDL_KeyboardEvent& key) {
    if (key.keysym.sym == SDLK_BACKSPACE) {
        if (!text_.empty()) {
            // Remove one whole UTF-8 character.
            size_t n = text_.size() - 1;
            while (n > 0 && (static_cast<unsigned char>(text_[n]) & 0xC0) == 0x80) --n;
            text_.erase(n);
            edited();
        }
        return true;
    }
    if ((key.keysym.mod & KMOD_CTRL) != 0 && key.keysym.sym == SDLK_v) {
        if (char* clip = SDL_GetClipboardText()) {
            std::string line(clip);
            SDL_free(clip);
            size_t cut = line.find_first_of("\r\n");
            if (cut != std::string::npos) line.erase(cut);
            // Pasting takes the first line only and goes through textInput, so the byte limit and
            // the enabled check apply to it too.
            textInput(line.c_str());
        }
        return true;
    }
    return false;
}

bool DialogTextField::textInput(const char* utf8) {
    if (utf8 == nullptr || !isEnabled()) return true;
    std::string add(utf8);
    // Text that would pass the limit is refused whole, where setText shortens: 8 bytes plus 3 with
    // a limit of 10 leaves the 8.
    if (maxBytes_ != 0 && text_.size() + add.size() > maxBytes_) return true;
    text_ += add;
    edited();
    return true;
}

void DialogTextField::edited() {
    changed();
    auto handler = onChange_;
    if (handler) handler(*this);
}
