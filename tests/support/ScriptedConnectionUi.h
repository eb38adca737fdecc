#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionUi.h"

namespace zvtest {

// The main thread of a session test: records every box, reconnect box and
// dialog showing as one line, answers message boxes and dialogs from a script
// and falls back to NO/OK and Cancel when the script has run out, so that no
// loop under test waits forever. Installed for its lifetime.
//
//   ScriptedConnectionUi ui;
//   ui.answer(7);                 // the next box gets NO
//   ui.dialogAccepts(" host ");   // the next dialog showing
class ScriptedConnectionUi : public ConnectionUi {
public:
    ScriptedConnectionUi();
    ~ScriptedConnectionUi() override;

    void answer(int result);
    void dialogAccepts(const std::string& fieldText);
    void dialogCancels();
    void dialogClosed();
    // The reconnect box's Cancel is pressed as soon as the box shows.
    void cancelReconnectBox() { m_cancelReconnect = true; }
    // Overrides the text of a resource key.
    void setText(const std::string& key, const std::string& text);

    // "box <flags> <title>|<text>", "reconnect <text>", "reconnect closed",
    // "dialog", "quit", and whatever the test adds.
    std::vector<std::string> events() const;
    void add(const std::string& event);
    int quits() const { return m_quits.load(); }

    int showMessageBox(const std::string& title, const std::string& text, int flags) override;
    void showReconnectBox(bool show, const std::string& text, std::atomic<int32_t>* count,
                          int32_t limit) override;
    void showConnectionDialog(ConnectionMACSDL* dialog) override;
    std::string getLocalizedString(const char* key, size_t limit) override;
    void postQuit() override;

private:
    struct DialogAnswer {
        enum Kind { Accept, Cancel, Close } kind;
        std::string text;
    };

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::deque<int> m_answers;
    std::deque<DialogAnswer> m_dialogs;
    std::map<std::string, std::string> m_texts;
    std::atomic<bool> m_cancelReconnect{false};
    std::atomic<int> m_quits{0};
    ConnectionUi* m_previous;
};

}  // namespace zvtest
