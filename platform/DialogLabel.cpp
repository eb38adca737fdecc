/*
 * Keeps a line of text with its look, and asks for a redraw on each change.
 */
#include "DialogLabel.h"

#include "DialogFonts.h"

DialogLabel::DialogLabel(const DialogRect& frame, const std::string& text)
    : DialogControl(frame), text_(text) {}

void DialogLabel::setText(const std::string& text) {
    text_ = text;
    changed();
}

void DialogLabel::setFont(const std::string& family, int pointSize, bool bold) {
    family_ = family;
    pointSize_ = pointSize;
    bold_ = bold;
    changed();
}

void DialogLabel::setAlignment(DialogPainter::Align align) {
    align_ = align;
    changed();
}

void DialogLabel::setColor(DialogColor color) {
    color_ = color;
    changed();
}

void DialogLabel::draw(DialogPainter& painter) {
    // The font is looked up at each draw, so no pointer is kept that DialogFonts::closeAll() could
    // invalidate. A null font draws nothing.
    painter.text(DialogFonts::get(family_, pointSize_, bold_), text_, pixelRect(),
                 isEnabled() ? color_ : DialogPainter::kDisabledText, align_);
}
