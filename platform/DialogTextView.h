#pragma once

#include <string>

#include "DialogControl.h"
#include "DialogPainter.h"

// Multi-line text wrapped at its width; the mouse wheel scrolls it. It is not
// editable; a clear background lets the window show through.
class DialogTextView : public DialogControl {
public:
    DialogTextView(const DialogRect& frame, const std::string& text = std::string());

    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    void setFont(const std::string& family, int pointSize);
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    void setColor(DialogColor color) { color_ = color; }

    void draw(DialogPainter& painter) override;
    bool wheel(int dy) override;

private:
    std::string text_;
    std::string family_ = "Arial";
    int pointSize_ = 13;
    bool drawsBackground_ = false;
    DialogColor color_ = DialogPainter::kText;
    int scroll_ = 0;
    int contentHeight_ = 0;
};
