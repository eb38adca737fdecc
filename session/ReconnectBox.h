#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ReconnectBoxView;

// The reconnect box's state on the main thread: its window (absent when no box
// is shown) and the counter and limit of the request that opened it.
class ReconnectBox {
public:
    static constexpr int32_t kWidth = 400;
    static constexpr int32_t kHeight = 130;

    // Opens (show non-zero) or closes the box; a show request while one is
    // open, and a close request while none is, do nothing.
    void show(uint8_t show, const char* text, std::atomic<int32_t>* counter, int32_t limit);
    // The button with the identifier was clicked.
    void buttonClicked(ReconnectBoxView* sender, const char* identifier);

    bool isOpen() const { return view_ != nullptr; }
    ReconnectBoxView* getView() const { return view_.get(); }

    // The process-wide box of the main thread.
    static ReconnectBox& instance();
    // The window title: the product family and full product name, or
    // "Dropped Connection" without a brander.
    static std::string title();

private:
    std::unique_ptr<ReconnectBoxView> view_;
    std::atomic<int32_t>* counter_ = nullptr;
    int32_t limit_ = 0;
};

// Main thread: opens or closes the process-wide reconnect box.
void showReconnectBox(uint8_t show, const char* text, std::atomic<int32_t>* counter, int32_t limit);

// The Cancel button's action.
class ReconnectMessageBox_ControlHandler {
public:
    static void buttonClicked(ReconnectBoxView* sender, const char* identifier);
};
