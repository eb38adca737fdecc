/*
 * Turns calls from other threads into work for the main loop, in two styles. A message box request
 * stays on the caller's stack while the caller waits for the answer; a reconnect box request is
 * allocated on the heap and handed over with its event, so that caller goes on at once. Both use
 * the same event type and are told apart by its code.
 */
#include "MainThreadRequests.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ClientLogManager.h"
#include "CustomEventTypes.h"
#include "MainLoop.h"
#include "UiBackEnd.h"
#include "UiRequests.h"

namespace {

const char* const kDefaultText = "Warning";

void logBoxFailure(const std::string& error) {
    std::string line = "The message box could not be shown: " + error;
    std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
    if (!log || !log->log(line.c_str())) std::fprintf(stderr, "%s\n", line.c_str());
}

// The first number of a button is what comes back as the answer. NO and OK both carry 0, so an
// answer means something only together with the kind of box.
MessageBoxSpec buildBox(const char* title, const char* message, bool yesNo) {
    MessageBoxSpec box;
    box.title = (title != nullptr && *title != 0) ? title : kDefaultText;
    box.message = (message != nullptr && *message != 0) ? message : kDefaultText;
    if (yesNo) {
        box.buttons.push_back({0, "NO", false});
        box.buttons.push_back({1, "YES", true});
    } else {
        box.buttons.push_back({0, "OK", true});
    }
    return box;
}

}  // namespace

int32_t showMessageBoxOnMainThread(const char* title, const char* message, uint32_t flags) {
    // Only bit 0x4 counts here: kBoxQuestion (36 = 32 + 4) gives a YES/NO box, kBoxError (16) a
    // plain OK box.
    const bool yesNo = (flags & kBoxYesNo) != 0;
    MessageBoxRequest request;
    request.box = buildBox(title, message, yesNo);
    UiBackEnd* ui = UiBackEnd::get();
    if (ui == nullptr) {
        request.error = "no user interface";
    } else if (MainLoop::isMainThread()) {
        // Waiting for the main loop here would wait for ourselves.
        request.shown = ui->showMessageBox(request.box, request.answer, request.error);
    } else {
        std::unique_lock<std::mutex> lock(request.mutex);
        uint32_t type = CustomEventTypes::uiRequestEvent();
        if (type == CustomEventTypes::kNone || !ui->postEvent(type, ShowMessageBox, &request, nullptr)) {
            request.error = "the request could not be posted to the main thread";
        } else {
            request.condition.wait(lock, [&request] { return request.done; });
        }
    }
    // A failed YES/NO box answers NO, so an error is not taken for consent.
    if (!request.shown) {
        logBoxFailure(request.error);
        return yesNo ? kAnswerNo : kAnswerOk;
    }
    if (!yesNo) return kAnswerOk;
    return request.answer == 0 ? kAnswerNo : kAnswerYes;
}

bool postMainThreadRequest(uint8_t show, const char* text, std::atomic<int32_t>* counter, int32_t limit) {
    UiBackEnd* ui = UiBackEnd::get();
    uint32_t type = CustomEventTypes::uiRequestEvent();
    if (ui == nullptr || type == CustomEventTypes::kNone) return false;
    auto request = std::make_unique<ReconnectBoxRequest>();
    request->show = show;
    // Copied because the caller may free its text before the main thread reads it. The counter is
    // passed as a bare pointer and must outlive the box's use of it.
    if (text != nullptr) request->text = std::make_unique<std::string>(text);
    request->counter = counter;
    request->limit = limit;
    // Ownership stays here until the post has succeeded, so a failed post frees the request.
    if (!ui->postEvent(type, ShowReconnectBox, request.get(), nullptr)) return false;
    request.release();  // the main thread's now
    return true;
}

bool postQuitRequest() {
    UiBackEnd* ui = UiBackEnd::get();
    return ui != nullptr && ui->postQuit();
}
