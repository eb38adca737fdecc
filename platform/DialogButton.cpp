/*
 * Draws a push button and turns a press and release into one run of its action. mouseDown() marks
 * it pressed, and mouseUp() clears the mark and calls performClick() if the pointer is still
 * inside.
 */
#include "DialogButton.h"

#include "DialogFonts.h"
#include "DialogPainter.h"

DialogButton::DialogButton(const DialogRect& frame, const std::string& title)
    : DialogControl(frame), title_(title) {}

void DialogButton::setTitle(const std::string& title) {
    title_ = title;
    changed();
}

void DialogButton::setFont(const std::string& family, int pointSize) {
    family_ = family;
    pointSize_ = pointSize;
    changed();
}

void DialogButton::performClick() {
    // Tested again here because the button may have been disabled or hidden since the press.
    if (!isEnabled() || isHidden()) return;
    // A copy: the action may replace itself or close the window.
    Action action = action_;
    if (action) action(*this);
}

void DialogButton::draw(DialogPainter& painter) {
    SDL_Rect r = pixelRect();
    painter.fill(r, pressed_ ? DialogPainter::kBorder : DialogPainter::kControl);
    painter.frame(r, key_ == Key::Return && isEnabled() ? DialogPainter::kSelection : DialogPainter::kBorder);
    painter.text(DialogFonts::get(family_, pointSize_), title_, r,
                 isEnabled() ? DialogPainter::kText : DialogPainter::kDisabledText,
                 DialogPainter::Align::Center);
}

bool DialogButton::mouseDown(int, int) {
    // Reported as handled although nothing happens.
    if (!isEnabled()) return true;
    pressed_ = true;
    changed();
    return true;
}

bool DialogButton::mouseUp(int, int, bool inside) {
    if (!pressed_) return true;
    // The state is reset before the action runs, since the action may close the window; no member
    // is touched afterwards.
    pressed_ = false;
    changed();
    if (inside) performClick();
    return true;
}
