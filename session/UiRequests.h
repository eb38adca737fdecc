#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Signal;

// The codes a UiRequestEvent carries; any other code is ignored.
enum UiRequestCode : int32_t {
    CreateDesktopWindow = 0,
    ShowConnectionDialog = 1,
    ShowSecurityAlert = 2,
    ShowReconnectBox = 3,
    ShowMessageBox = 4,
};

// Code 0. Belongs to the poster, which waits on done (when present) until the
// window exists.
struct CreateDesktopWindowRequest {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::string title;       // UTF-8
    void* window = nullptr;  // result: the new SDL_Window, null when creation failed
    Signal* done = nullptr;  // may be absent
};

// Code 3. From the moment it is posted it belongs to the main thread, which
// deletes it after acting on it.
struct ReconnectBoxRequest {
    uint8_t show = 0;                         // non-zero shows, zero closes
    std::unique_ptr<std::string> text;        // UTF-8; may be absent
    std::atomic<int32_t>* counter = nullptr;  // the poster's attempt counter
    int32_t limit = 0;
};

// One button of a message box.
struct MessageBoxButton {
    int32_t id = 0;
    std::string text;
    bool returnKeyDefault = false;
};

// A warning-type box without a parent window.
struct MessageBoxSpec {
    std::string title;    // UTF-8
    std::string message;  // UTF-8
    std::vector<MessageBoxButton> buttons;
};

// Code 4. Belongs to the poster, which waits on the condition under the mutex
// until done is set.
struct MessageBoxRequest {
    MessageBoxSpec box;
    int32_t answer = -1;  // the chosen button's id; -1 when closed without one
    bool shown = false;   // false: the box could not be shown
    std::string error;    // why it could not be shown
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
};
