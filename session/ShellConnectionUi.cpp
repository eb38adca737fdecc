/*
 * Passes each UI call on to a free function, except the host-address dialog, whose bare pointer is
 * posted as an event to the UI back end.
 */
#include "ShellConnectionUi.h"

#include <vector>

#include "ConnectionMACSDL.h"
#include "CustomEventTypes.h"
#include "LocalizedStrings.h"
#include "MainThreadRequests.h"
#include "UiBackEnd.h"
#include "UiRequests.h"

int ShellConnectionUi::showMessageBox(const std::string& title, const std::string& text, int flags) {
    return showMessageBoxOnMainThread(title.c_str(), text.c_str(), static_cast<uint32_t>(flags));
}

void ShellConnectionUi::showReconnectBox(bool show, const std::string& text, std::atomic<int32_t>* count,
                                         int32_t limit) {
    postMainThreadRequest(show ? 1 : 0, show ? text.c_str() : nullptr, count, limit);
}

void ShellConnectionUi::showConnectionDialog(ConnectionMACSDL* dialog) {
    if (dialog == nullptr) return;
    UiBackEnd* ui = UiBackEnd::get();
    const uint32_t type = CustomEventTypes::uiRequestEvent();
    // The tests stop at the first failure, so postEvent runs only with a back end and a usable
    // event type.
    if (ui == nullptr || type == CustomEventTypes::kNone ||
        !ui->postEvent(type, ShowConnectionDialog, dialog, nullptr))
        dialog->cancel();
}

std::string ShellConnectionUi::getLocalizedString(const char* key, size_t limit) {
    // The extra zeroed char leaves room for a terminator after limit characters, and gives an
    // empty string when nothing is written.
    std::vector<char> buffer(limit + 1, '\0');
    ::getLocalizedString(key, buffer.data(), buffer.size());
    return std::string(buffer.data());
}

void ShellConnectionUi::postQuit() { postQuitRequest(); }
