/*
 * Declares a static text control that stores its font as a family and size, and whose setters
 * request a redraw.
 */
#pragma once

#include <string>

#include "DialogControl.h"
#include "DialogPainter.h"

// One line of static text.
class DialogLabel : public DialogControl {
public:
    DialogLabel(const DialogRect& frame, const std::string& text);

    const std::string& text() const { return text_; }
    void setText(const std::string& text);
    // Leaving out bold turns it off: setFont("Arial", 15) makes a bold label regular.
    void setFont(const std::string& family, int pointSize, bool bold = false);
    void setAlignment(DialogPainter::Align align);
    void setColor(DialogColor color);

    void draw(DialogPainter& painter) override;

private:
    std::string text_;
    std::string family_ = "Arial";
    int pointSize_ = 13;
    bool bold_ = false;
    DialogPainter::Align align_ = DialogPainter::Align::Left;
    DialogColor color_ = DialogPainter::kText;
};
