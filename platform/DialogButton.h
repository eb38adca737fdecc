#pragma once

#include <functional>
#include <string>

#include "DialogControl.h"

// A push button: its action runs when a click that began on it ends on it, or
// when its key equivalent (Return or Escape) is pressed in its window.
class DialogButton : public DialogControl {
public:
    enum class Key { NoKey, Return, Escape };
    using Action = std::function<void(DialogButton& sender)>;

    DialogButton(const DialogRect& frame, const std::string& title);

    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    void setAction(Action action) { action_ = std::move(action); }
    void setKeyEquivalent(Key key) { key_ = key; }
    Key keyEquivalent() const { return key_; }
    void setFont(const std::string& family, int pointSize);
    // Runs the action when enabled, as a click does.
    void performClick();

    void draw(DialogPainter& painter) override;
    bool mouseDown(int x, int y) override;
    bool mouseUp(int x, int y, bool inside) override;

private:
    std::string title_;
    std::string family_ = "Arial";
    int pointSize_ = 13;
    Action action_;
    Key key_ = Key::NoKey;
    bool pressed_ = false;
};
