#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class ConnectionMACSDL;

// What the session thread needs of the main thread: message boxes, the reconnect
// box, the host-address dialog, localized texts and the end of the main loop.
// Unless another one is installed (tests script one), the shell's requests
// answer (ShellConnectionUi).
class ConnectionUi {
public:
    enum Answer : int { kOk = 1, kYes = 6, kNo = 7 };
    enum Flags : int { kErrorBox = 16, kYesNoBox = 36 };

    virtual ~ConnectionUi() = default;

    // Blocks until the user answered: 1 OK, 6 YES, 7 NO.
    virtual int showMessageBox(const std::string& title, const std::string& text, int flags) = 0;
    // Shows (show true) or closes the reconnect box. Its Cancel stores limit into *count.
    virtual void showReconnectBox(bool show, const std::string& text, std::atomic<int32_t>* count,
                                  int32_t limit) = 0;
    // Posts the host-address dialog to the main thread; returns at once. The
    // dialog's controls end the showing through the dialog object.
    virtual void showConnectionDialog(ConnectionMACSDL* dialog) = 0;
    // The localized text of key (at most limit bytes); empty when unknown.
    virtual std::string getLocalizedString(const char* key, size_t limit) = 0;
    // Ends the program's main loop (SDL's quit event).
    virtual void postQuit() = 0;

    // The installed one, else the shell's; never null.
    static ConnectionUi& current();
    // Answers the previous one (null for none). Not owned.
    static ConnectionUi* install(ConnectionUi* ui);
};
