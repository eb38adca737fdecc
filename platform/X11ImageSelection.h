#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/ClipboardConversions.h"

// The images of the X11 CLIPBOARD selection: a small selection owner of the
// client's own with its own display connection and event thread. It offers
// and reads "image/png" and counts every change of the selection's owner.
class X11ImageSelection {
public:
    X11ImageSelection();
    // Stops the event thread and closes the connection.
    ~X11ImageSelection();
    X11ImageSelection(const X11ImageSelection&) = delete;
    X11ImageSelection& operator=(const X11ImageSelection&) = delete;

    // Connects to the display (null: $DISPLAY); false when there is none.
    bool open(const char* displayName = nullptr);
    void close();

    // Raised on every change of the selection's owner.
    int64_t changeCount() const { return m_changes.load(); }
    // The selection's image, when its owner offers one as PNG within the time limit.
    std::optional<ClipboardPixels> readImage(uint32_t timeoutMs);
    // Becomes the owner offering the image; false when it cannot.
    bool ownImage(const ClipboardPixels& pixels);
    // Stops offering an image; true when it owned the selection.
    bool dropImage();

private:
    struct Impl;
    void eventThread();
    void post(std::function<void()> task);

    Impl* m_impl = nullptr;  // owned; X types stay out of the header
    std::thread m_thread;
    std::atomic<int64_t> m_changes{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};
