/*
 * Holds the state shared by the controls and passes changes on to the owning window as redraw
 * requests. Event handlers answer false here, so a control handles just the events it overrides.
 */
#include "DialogControl.h"

#include "DialogWindow.h"

DialogControl::~DialogControl() = default;

void DialogControl::setFrame(const DialogRect& frame) {
    frame_ = frame;
    changed();
}

void DialogControl::setEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // A disabled control gives up the keyboard focus, or it would go on being the window's first
    // responder.
    if (!enabled && window_ != nullptr && window_->firstResponder() == this)
        window_->setFirstResponder(nullptr);
    changed();
}

void DialogControl::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    changed();
}

SDL_Rect DialogControl::pixelRect() const {
    if (window_ != nullptr) return window_->toPixels(frame_);
    return SDL_Rect{frame_.x, frame_.y, frame_.width, frame_.height};
}

bool DialogControl::mouseDown(int, int) { return false; }
bool DialogControl::mouseUp(int, int, bool) { return false; }
bool DialogControl::wheel(int) { return false; }
bool DialogControl::keyDown(const SDL_KeyboardEvent&) { return false; }
bool DialogControl::textInput(const char*) { return false; }

void DialogControl::changed() {
    // A control outside a window has nothing to redraw.
    if (window_ != nullptr) window_->setNeedsDisplay();
}
