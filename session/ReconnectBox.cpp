/*
 * Keeps at most one reconnect box open and ties its Cancel button to a reconnect loop through an
 * atomic counter. Opening stores the view, counter and limit; Cancel writes the limit and forgets
 * the counter, but the window stays until a close request destroys the view. Nothing here locks,
 * so calls belong on the main thread.
 */
#include "ReconnectBox.h"

#include <cstring>

#include "ReconnectBoxView.h"
#include "UiBackEnd.h"
#include "ZEpbr.h"

std::string ReconnectBox::title() {
    ZEpbr* brander = ZEpbr::getInstance(0);
    if (brander == nullptr) return "Dropped Connection";
    const char* family = brander->getString(ZEpbr::kBrandName);
    const char* product = brander->getString(ZEpbr::kProductName);
    // A missing name becomes empty but the space stays, so the title is a single space when both
    // are missing.
    return std::string(family != nullptr ? family : "") + " " + (product != nullptr ? product : "");
}

ReconnectBox& ReconnectBox::instance() {
    static ReconnectBox box;
    return box;
}

void ReconnectBox::show(uint8_t show, const char* text, std::atomic<int32_t>* counter, int32_t limit) {
    // The text of an open box is never replaced.
    if ((show != 0) == isOpen()) return;
    if (show == 0) {
        counter_ = nullptr;
        limit_ = 0;
        view_.reset();
        return;
    }
    UiBackEnd* ui = UiBackEnd::get();
    if (ui == nullptr) return;
    view_ = ui->createReconnectBox(title(), text != nullptr ? text : "");
    // Without a view the box still counts as closed, so a later show request tries again.
    if (!view_) return;
    counter_ = counter;
    limit_ = limit;
}

void ReconnectBox::buttonClicked(ReconnectBoxView* sender, const char* identifier) {
    if (sender == nullptr || identifier == nullptr ||
        std::strcmp(identifier, ReconnectBoxView::kCancelIdentifier) != 0) {
        return;
    }
    // The counter is dropped after the first click, so a second one cannot write to it again.
    if (counter_ != nullptr) {
        // The reconnect loop's next count then exceeds the limit.
        counter_->store(limit_);
        counter_ = nullptr;
        limit_ = 0;
    }
    sender->setButtonTitle("Canceling");
    sender->setButtonEnabled(false);
}

void showReconnectBox(uint8_t show, const char* text, std::atomic<int32_t>* counter, int32_t limit) {
    ReconnectBox::instance().show(show, text, counter, limit);
}

void ReconnectMessageBox_ControlHandler::buttonClicked(ReconnectBoxView* sender, const char* identifier) {
    ReconnectBox::instance().buttonClicked(sender, identifier);
}
