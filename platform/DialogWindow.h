#pragma once

#include <SDL.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DialogControl.h"
#include "DialogRect.h"

// A top-level dialog window of the kit: an SDL window with its own renderer
// and the controls laid out in its content area. Main thread only; the main
// loop hands every SDL event to dispatchEvent first.
//
//   auto w = std::make_unique<DialogWindow>("Title", 400, 130);
//   DialogButton* b = w->add(std::make_unique<DialogButton>(DialogRect{285, 15, 100, 40}, "Cancel"));
//   b->setAction([](DialogButton&) { ... });
//   w->center();
//   w->show();
class DialogWindow {
public:
    // A hidden window with a content area of width x height points.
    DialogWindow(const std::string& title, int width, int height);
    ~DialogWindow();
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;

    // False when SDL could not make the window.
    bool isValid() const { return window_ != nullptr; }
    SDL_Window* sdlWindow() const { return window_; }
    uint32_t windowId() const { return id_; }
    int contentWidth() const { return width_; }
    int contentHeight() const { return height_; }

    template <class T>
    T* add(std::unique_ptr<T> control) {
        T* raw = control.get();
        adopt(std::move(control));
        return raw;
    }
    // The control with the identifier; null when none.
    DialogControl* find(const std::string& identifier) const;

    void setTitle(const std::string& title);
    void center();
    void show();
    void hide();
    bool isVisible() const;
    // Keyboard focus; null removes it.
    void setFirstResponder(DialogControl* control);
    DialogControl* firstResponder() const { return focus_; }
    // Runs instead of hiding when the window's close control is used.
    void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

    // Draws every control now.
    void redraw();
    void setNeedsDisplay() { dirty_ = true; }

    // AppKit-style frame (points, origin lower left) to SDL pixels.
    SDL_Rect toPixels(const DialogRect& frame) const;

    // Handles an event of one of the kit's windows; false for any other event.
    static bool dispatchEvent(const SDL_Event& event);
    // The kit's window with the SDL window id; null when none.
    static DialogWindow* fromId(uint32_t id);
    // Before SDL shuts down: destroys every window's SDL objects; the objects
    // stay, invalid, until their owners delete them.
    static void releaseAll();

private:
    void adopt(std::unique_ptr<DialogControl> control);
    bool handle(const SDL_Event& event);
    DialogControl* hit(int x, int y) const;
    void focusNext();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    uint32_t id_ = 0;
    int width_;
    int height_;
    std::vector<std::unique_ptr<DialogControl>> controls_;
    DialogControl* focus_ = nullptr;
    DialogControl* pressed_ = nullptr;
    std::function<void()> onClose_;
    bool dirty_ = true;
    // Cleared by the destructor, so that event handling notices a handler
    // that destroyed the window.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
