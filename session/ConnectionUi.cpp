#include "ConnectionUi.h"

#include <cstdio>
#include <mutex>

#include "ConnectionMACSDL.h"
#include "ConnectionStrings.h"

namespace {

class HeadlessUi : public ConnectionUi {
public:
    int showMessageBox(const std::string& title, const std::string& text, int flags) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return (flags & 0x4) != 0 ? kNo : kOk;
    }
    void showReconnectBox(bool, const std::string&, std::atomic<int32_t>*, int32_t) override {}
    void showConnectionDialog(ConnectionMACSDL* dialog) override {
        if (dialog != nullptr) dialog->cancel();
    }
    std::string getLocalizedString(const char* key, size_t limit) override {
        const char* text = ConnectionStrings::find(key);
        std::string value = text != nullptr ? text : "";
        if (value.size() > limit) value.resize(limit);
        return value;
    }
    void postQuit() override {}
};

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
    static HeadlessUi headless;
    std::lock_guard<std::mutex> lock(uiMutex());
    ConnectionUi* ui = installed();
    return ui != nullptr ? *ui : headless;
}

ConnectionUi* ConnectionUi::install(ConnectionUi* ui) {
    std::lock_guard<std::mutex> lock(uiMutex());
    ConnectionUi* previous = installed();
    installed() = ui;
    return previous;
}
