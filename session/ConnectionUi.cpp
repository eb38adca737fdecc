/*
 * Keeps one replaceable pointer under a mutex, with a static shell object as the fallback. The
 * lock covers only the lookup, so an installed object must outlive the use of references handed
 * out.
 */
#include "ConnectionUi.h"

#include <mutex>

#include "ShellConnectionUi.h"

namespace {

std::mutex& uiMutex() {
    static std::mutex m;
    return m;
}

ConnectionUi*& installed() {
    static ConnectionUi* ui = nullptr;
    return ui;
}

}  // namespace

ConnectionUi& ConnectionUi::current() {
    static ShellConnectionUi shell;
    std::lock_guard<std::mutex> lock(uiMutex());
    ConnectionUi* ui = installed();
    return ui != nullptr ? *ui : shell;
}

ConnectionUi* ConnectionUi::install(ConnectionUi* ui) {
    std::lock_guard<std::mutex> lock(uiMutex());
    ConnectionUi* previous = installed();
    installed() = ui;
    return previous;
}
