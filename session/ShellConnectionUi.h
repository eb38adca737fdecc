#pragma once

#include "ConnectionUi.h"

// The session thread's way to the main thread through the shell's requests:
// message boxes, the reconnect box, UI request 1 for the host-address dialog,
// the resource texts and SDL's quit event.
class ShellConnectionUi : public ConnectionUi {
public:
    int showMessageBox(const std::string& title, const std::string& text, int flags) override;
    void showReconnectBox(bool show, const std::string& text, std::atomic<int32_t>* count,
                          int32_t limit) override;
    // A dialog that cannot be posted ends its showing at once, as a Cancel.
    void showConnectionDialog(ConnectionMACSDL* dialog) override;
    std::string getLocalizedString(const char* key, size_t limit) override;
    void postQuit() override;
};
