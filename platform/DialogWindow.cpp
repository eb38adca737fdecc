/*
 * Owns one SDL window with its renderer and controls, and routes SDL events to them. dispatchEvent
 * finds the window in a registry by SDL id, handle passes the event to the control under the
 * pointer or with the focus, and the window is then redrawn once if anything marked it dirty.
 * Controls are drawn in the order they were added and hit in the reverse order, so the last added
 * lies on top. Callbacks may destroy the window, so dispatchEvent checks a shared flag before it
 * touches the window again.
 */
#include "DialogWindow.h"

#include <map>

#include "DialogButton.h"
#include "DialogPainter.h"

namespace {

// Built on first use and holds plain pointers, not ownership: the constructor adds a window and
// the destructor or releaseAll takes it out.
std::map<uint32_t, DialogWindow*>& registry() {
    static std::map<uint32_t, DialogWindow*> windows;
    return windows;
}

// The SDL window id an event belongs to; 0 for events of no window.
uint32_t windowOf(const SDL_Event& e) {
    switch (e.type) {
        case SDL_WINDOWEVENT:
            return e.window.windowID;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            return e.key.windowID;
        case SDL_TEXTEDITING:
            return e.edit.windowID;
        case SDL_TEXTINPUT:
            return e.text.windowID;
        case SDL_MOUSEMOTION:
            return e.motion.windowID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return e.button.windowID;
        case SDL_MOUSEWHEEL:
            return e.wheel.windowID;
        default:
            return 0;
    }
}

bool inside(const SDL_Rect& r, int x, int y) {
    // The right and bottom edges are outside: x 10 with width 5 covers 10 to 14, so adjoining
    // controls never both match.
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

}  // namespace

DialogWindow::DialogWindow(const std::string& title, int width, int height) : width_(width), height_(height) {
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_HIDDEN);
    if (window_ == nullptr) return;
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    // Without a renderer the window is given up too, so a non-null window_ implies a renderer and
    // a registry entry.
    if (renderer_ == nullptr) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        return;
    }
    id_ = SDL_GetWindowID(window_);
    registry()[id_] = this;
}

DialogWindow::~DialogWindow() {
    *alive_ = false;
    // Null after a failed construction or releaseAll; the registry then holds no entry for this
    // object and SDL's objects are gone.
    if (window_ == nullptr) return;
    registry().erase(id_);
    controls_.clear();
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
}

void DialogWindow::adopt(std::unique_ptr<DialogControl> control) {
    control->window_ = this;
    controls_.push_back(std::move(control));
    dirty_ = true;
}

DialogControl* DialogWindow::find(const std::string& identifier) const {
    for (const auto& c : controls_) {
        if (c->identifier() == identifier) return c.get();
    }
    return nullptr;
}

void DialogWindow::setTitle(const std::string& title) {
    if (window_ != nullptr) SDL_SetWindowTitle(window_, title.c_str());
}

void DialogWindow::center() {
    if (window_ != nullptr) SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

void DialogWindow::show() {
    if (window_ == nullptr) return;
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    redraw();
}

void DialogWindow::hide() {
    if (window_ != nullptr) SDL_HideWindow(window_);
}

bool DialogWindow::isVisible() const {
    return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0;
}

void DialogWindow::setFirstResponder(DialogControl* control) {
    // A control that takes no focus, or belongs to another window, leaves the focus where it was.
    if (control != nullptr && (!control->acceptsFocus() || control->window_ != this)) return;
    if (focus_ == control) return;
    focus_ = control;
    if (focus_ != nullptr) {
        SDL_Rect r = focus_->pixelRect();
        SDL_SetTextInputRect(&r);
        SDL_StartTextInput();
    }
    dirty_ = true;
}

SDL_Rect DialogWindow::toPixels(const DialogRect& f) const {
    // In a window 130 high, a frame with y 15 and height 40 gets the top edge 130 - 15 - 40 = 75.
    return SDL_Rect{f.x, height_ - f.y - f.height, f.width, f.height};
}

void DialogWindow::redraw() {
    if (renderer_ == nullptr) return;
    // Cleared before drawing, so a request made by a control while it draws stays pending.
    dirty_ = false;
    DialogPainter painter(renderer_);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    painter.fill(SDL_Rect{0, 0, width_, height_}, DialogPainter::kBackground);
    for (const auto& c : controls_) {
        if (!c->isHidden()) c->draw(painter);
    }
    SDL_RenderPresent(renderer_);
}

DialogControl* DialogWindow::hit(int x, int y) const {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        const DialogControl* c = it->get();
        if (!c->isHidden() && inside(c->pixelRect(), x, y)) return it->get();
    }
    return nullptr;
}

void DialogWindow::focusNext() {
    size_t start = 0;
    for (size_t i = 0; i < controls_.size(); ++i) {
        // With no focused control start stays 0. With the second of three focused the order is 2,
        // 0, 1, so the focused one is tried last.
        if (controls_[i].get() == focus_) start = i + 1;
    }
    for (size_t k = 0; k < controls_.size(); ++k) {
        DialogControl* c = controls_[(start + k) % controls_.size()].get();
        if (c->acceptsFocus() && !c->isHidden()) {
            setFirstResponder(c);
            return;
        }
    }
}

DialogWindow* DialogWindow::fromId(uint32_t id) {
    auto found = registry().find(id);
    return found != registry().end() ? found->second : nullptr;
}

void DialogWindow::releaseAll() {
    for (auto& entry : registry()) {
        DialogWindow* w = entry.second;
        SDL_DestroyRenderer(w->renderer_);
        SDL_DestroyWindow(w->window_);
        // Null pointers make the later destructor return early, so nothing is destroyed twice.
        w->renderer_ = nullptr;
        w->window_ = nullptr;
        w->focus_ = nullptr;
        w->pressed_ = nullptr;
    }
    registry().clear();
}

bool DialogWindow::dispatchEvent(const SDL_Event& event) {
    uint32_t id = windowOf(event);
    if (id == 0) return false;
    DialogWindow* w = fromId(id);
    if (w == nullptr) return false;
    // This copy keeps the flag readable after the window itself is gone.
    std::shared_ptr<bool> alive = w->alive_;
    w->handle(event);
    // A handler may have closed and destroyed the window.
    if (*alive && w->dirty_) w->redraw();
    return true;
}

bool DialogWindow::handle(const SDL_Event& e) {
    std::shared_ptr<bool> alive = alive_;
    switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                if (onClose_) {
                    // Runs a copy, because the handler may destroy the window and onClose_ with
                    // it.
                    auto handler = onClose_;
                    handler();
                } else {
                    hide();
                }
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN ||
                       e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                dirty_ = true;
            }
            return true;
        case SDL_MOUSEBUTTONDOWN: {
            if (e.button.button != SDL_BUTTON_LEFT) return true;
            DialogControl* c = hit(e.button.x, e.button.y);
            // Remembered so that the release goes to the control that was under the press, even
            // when the pointer has left it.
            pressed_ = c;
            if (c != nullptr && c->isEnabled()) {
                if (c->acceptsFocus()) setFirstResponder(c);
                c->mouseDown(e.button.x, e.button.y);
            }
            return true;
        }
        case SDL_MOUSEBUTTONUP: {
            if (e.button.button != SDL_BUTTON_LEFT) return true;
            DialogControl* c = pressed_;
            // Cleared before the call, since mouseUp may end in a handler that destroys the
            // window.
            pressed_ = nullptr;
            if (c != nullptr)
                c->mouseUp(e.button.x, e.button.y, inside(c->pixelRect(), e.button.x, e.button.y));
            return true;
        }
        case SDL_MOUSEWHEEL: {
            int x = 0;
            int y = 0;
            SDL_GetMouseState(&x, &y);
            if (DialogControl* c = hit(x, y)) c->wheel(e.wheel.y);
            return true;
        }
        case SDL_KEYDOWN: {
            SDL_Keycode sym = e.key.keysym.sym;
            // The focused control sees the key first; only a key it declines moves the focus or
            // presses a button.
            if (focus_ != nullptr && focus_->keyDown(e.key)) return true;
            if (sym == SDLK_TAB) {
                focusNext();
                return true;
            }
            if (sym == SDLK_RETURN || sym == SDLK_KP_ENTER || sym == SDLK_ESCAPE) {
                DialogButton::Key key =
                    sym == SDLK_ESCAPE ? DialogButton::Key::Escape : DialogButton::Key::Return;
                // The first enabled, visible button with the key wins, in the order of adding.
                for (const auto& c : controls_) {
                    auto* b = dynamic_cast<DialogButton*>(c.get());
                    if (b != nullptr && b->keyEquivalent() == key && b->isEnabled() && !b->isHidden()) {
                        b->performClick();
                        return true;
                    }
                }
            }
            return true;
        }
        case SDL_TEXTINPUT:
            if (focus_ != nullptr) focus_->textInput(e.text.text);
            return true;
        default:
            return true;
    }
}
