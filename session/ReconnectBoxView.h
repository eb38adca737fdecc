#pragma once

#include <string>

// The window of the reconnect box as the box's logic sees it. Destroying the
// view closes its window.
class ReconnectBoxView {
public:
    static constexpr const char* kCancelIdentifier = "CANCEL";

    virtual ~ReconnectBoxView();
    virtual void setButtonTitle(const std::string& title) = 0;
    virtual void setButtonEnabled(bool enabled) = 0;
};
