#pragma once

#include <SDL.h>

#include <string>

#include "DialogRect.h"

class DialogPainter;
class DialogWindow;

// Base of the kit's controls: a frame, an identifier, enabled and hidden
// states. Events reach a control in pixels relative to the window.
class DialogControl {
public:
    explicit DialogControl(const DialogRect& frame) : frame_(frame) {}
    virtual ~DialogControl();

    const DialogRect& frame() const { return frame_; }
    void setFrame(const DialogRect& frame);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(const std::string& identifier) { identifier_ = identifier; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);

    // The frame in the window's pixels; the frame itself when not in a window.
    SDL_Rect pixelRect() const;
    DialogWindow* window() const { return window_; }

    virtual void draw(DialogPainter& painter) = 0;
    // Mouse events inside the control; true when handled.
    virtual bool mouseDown(int x, int y);
    virtual bool mouseUp(int x, int y, bool inside);
    virtual bool wheel(int dy);
    // Keyboard focus (text fields, tables).
    virtual bool acceptsFocus() const { return false; }
    virtual bool keyDown(const SDL_KeyboardEvent& key);
    virtual bool textInput(const char* utf8);

protected:
    // Asks the window to draw again.
    void changed();

private:
    friend class DialogWindow;

    DialogRect frame_;
    std::string identifier_;
    bool enabled_ = true;
    bool hidden_ = false;
    DialogWindow* window_ = nullptr;
};
