#pragma once

#include <memory>

#include "MainLoopHandlers.h"

class ConnectionHostFieldSDL;
class ConnectionMACSDL;
class DialogWindow;

// The host-address window, built on the main thread for UI request 1: a host
// field, its label and the Cancel and Connect buttons. Its controls end the
// showing through the dialog model; the window goes with the showing.
class ConnectionDialogSDL : public ConnectionDialogHandler {
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 100;

    ConnectionDialogSDL();
    ~ConnectionDialogSDL() override;

    void buildConnectionDialog(ConnectionMACSDL* dialog) override;

    // The open window and its host field; null while none is shown.
    DialogWindow* window() const { return m_window.get(); }
    ConnectionHostFieldSDL* hostField() const { return m_field; }

    static ConnectionDialogSDL& instance();

private:
    void closeWindow(ConnectionMACSDL* dialog);

    std::unique_ptr<DialogWindow> m_window;
    ConnectionHostFieldSDL* m_field = nullptr;
};
