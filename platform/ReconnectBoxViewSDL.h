#pragma once

#include <memory>
#include <string>

#include "ReconnectBoxView.h"

class DialogButton;
class DialogWindow;

// The reconnect box drawn with the dialog kit: 400 x 130 points, the client's
// icon, the text and a Cancel button.
class ReconnectBoxViewSDL : public ReconnectBoxView {
public:
    // Null when the window could not be made.
    static std::unique_ptr<ReconnectBoxViewSDL> create(const std::string& title, const std::string& text);
    ~ReconnectBoxViewSDL() override;

    void setButtonTitle(const std::string& title) override;
    void setButtonEnabled(bool enabled) override;

    DialogWindow* window() const { return window_.get(); }
    DialogButton* button() const { return button_; }

private:
    ReconnectBoxViewSDL() = default;

    std::unique_ptr<DialogWindow> window_;
    DialogButton* button_ = nullptr;
};
