#pragma once

#include <memory>

#include "MainLoopHandlers.h"

class DialogWindow;
class SecurityDlgMacSDL;

// The security alert's window, built on the main thread for UI request 2:
// the warning, the three check lines with their status images, and the
// proceed, refuse and view buttons. It answers through the alert's model; a
// window that cannot be made refuses at once.
class SecurityAlertSDL : public SecurityAlertHandler {
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 350;

    SecurityAlertSDL();
    ~SecurityAlertSDL() override;

    void buildSecurityAlert(SecurityDlgMacSDL* alert) override;

    // The open window; null while none is shown.
    DialogWindow* window() const { return m_window.get(); }

    // Also makes the certificate viewer's windows from then on.
    static SecurityAlertSDL& instance();

private:
    std::unique_ptr<DialogWindow> m_window;
};
