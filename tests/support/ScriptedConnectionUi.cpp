/*
 * Answers the connection code's user interface calls from queues filled by the test, and logs them
 * as text lines. Each message box or dialog takes the front entry of its own queue, or a fixed
 * default once that is empty. One mutex guards the log, the queues and the text overrides, while
 * the cancel flag and quit count are atomics.
 */
#include "ScriptedConnectionUi.h"

#include "ConnectionMACSDL.h"
#include "LocalizedStrings.h"

namespace zvtest {

// m_previous is declared last, so the mutex and queues are already built when install makes this
// object reachable.
ScriptedConnectionUi::ScriptedConnectionUi() : m_previous(ConnectionUi::install(this)) {}

// Nested instances must be destroyed in reverse order, or an already destroyed one could be
// installed again.
ScriptedConnectionUi::~ScriptedConnectionUi() { ConnectionUi::install(m_previous); }

void ScriptedConnectionUi::answer(int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(result);
}

void ScriptedConnectionUi::dialogAccepts(const std::string& fieldText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dialogs.push_back({DialogAnswer::Accept, fieldText});
}

void ScriptedConnectionUi::dialogCancels() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dialogs.push_back({DialogAnswer::Cancel, std::string()});
}

void ScriptedConnectionUi::dialogClosed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dialogs.push_back({DialogAnswer::Close, std::string()});
}

void ScriptedConnectionUi::setText(const std::string& key, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts[key] = text;
}

std::vector<std::string> ScriptedConnectionUi::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Takes the mutex itself, so code that already holds it appends to m_events directly, as
// showMessageBox does.
void ScriptedConnectionUi::add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
}

int ScriptedConnectionUi::showMessageBox(const std::string& title, const std::string& text, int flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("box " + std::to_string(flags) + " " + title + "|" + text);
    // With no scripted answer the flags decide: 0x24 contains bit 0x4 and gives kNo, while 0x10
    // does not and gives kOk.
    if (m_answers.empty()) return (flags & 0x4) != 0 ? kNo : kOk;
    const int result = m_answers.front();
    m_answers.pop_front();
    return result;
}

void ScriptedConnectionUi::showReconnectBox(bool show, const std::string& text, std::atomic<int32_t>* count,
                                            int32_t limit) {
    add(show ? "reconnect " + text : "reconnect closed");
    // The test order matters: a closing call or a null count leaves the pending cancel in place
    // for the next box. Once used, the cancel is cleared and the counter jumps to limit.
    if (show && count != nullptr && m_cancelReconnect.exchange(false)) count->store(limit);
}

void ScriptedConnectionUi::showConnectionDialog(ConnectionMACSDL* dialog) {
    DialogAnswer next{DialogAnswer::Cancel, std::string()};
    {
        // The lock covers only the log and the queue. It is released before the dialog is called,
        // so the dialog can call back into this object without deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("dialog");
        if (!m_dialogs.empty()) {
            next = m_dialogs.front();
            m_dialogs.pop_front();
        }
    }
    switch (next.kind) {
        case DialogAnswer::Accept:
            dialog->accept(next.text);
            break;
        case DialogAnswer::Cancel:
            dialog->cancel();
            break;
        case DialogAnswer::Close:
            dialog->windowClosed();
            break;
    }
}

std::string ScriptedConnectionUi::getLocalizedString(const char* key, size_t limit) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_texts.find(key != nullptr ? key : "");
        // A text set by the test wins over the built-in one, and a key found in neither gives an
        // empty string.
        if (found != m_texts.end()) {
            text = found->second;
        } else if (const char* builtIn = findResourceText(key)) {
            text = builtIn;
        }
    }
    // The limit counts bytes: "abcdef" with limit 4 becomes "abcd".
    if (text.size() > limit) text.resize(limit);
    return text;
}

void ScriptedConnectionUi::postQuit() {
    // Counted before the line is logged, so a test that sees "quit" in events() also sees it in
    // quits().
    ++m_quits;
    add("quit");
}

}  // namespace zvtest
