#pragma once

#include <functional>
#include <string>

#include "DialogControl.h"

// A single-line editable text field (UTF-8), with a caret at the end.
class DialogTextField : public DialogControl {
public:
    DialogTextField(const DialogRect& frame, const std::string& text = std::string());

    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    // Longest text in bytes the field keeps; 0 for no limit.
    void setMaxBytes(size_t maxBytes) { maxBytes_ = maxBytes; }
    void setChangeHandler(std::function<void(DialogTextField&)> handler) { onChange_ = std::move(handler); }
    void setFont(const std::string& family, int pointSize);

    void draw(DialogPainter& painter) override;
    bool mouseDown(int x, int y) override;
    bool acceptsFocus() const override { return isEnabled(); }
    bool keyDown(const SDL_KeyboardEvent& key) override;
    bool textInput(const char* utf8) override;

private:
    void edited();

    std::string text_;
    size_t maxBytes_ = 0;
    std::string family_ = "Arial";
    int pointSize_ = 13;
    std::function<void(DialogTextField&)> onChange_;
};
