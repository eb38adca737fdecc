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
// and reads "image/png" and "image/bmp", in one piece or incrementally when
// the data exceed one X request, and counts every change of the selection's
// owner.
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
    // The selection's image, when its owner offers one as PNG or BMP; the read
    // is given up after timeoutMs without any data arriving.
    std::optional<ClipboardPixels> readImage(uint32_t timeoutMs);
    // Becomes the owner offering the image; false when it cannot.
    bool ownImage(const ClipboardPixels& pixels);
    // Becomes the owner offering nothing, so that what another client (or
    // this one) offered before is no longer on offer; false when it cannot.
    bool offerNothing();
    // Whether the selection's owner offers text, from the targets it lists;
    // Unknown when it does not answer within the time limit.
    enum class TextOffer { Absent, Present, Unknown };
    TextOffer textOffered(uint32_t timeoutMs);
    // Transfers in pieces so far, both directions.
    int64_t incrementalTransfers() const { return m_incremental.load(); }

private:
    struct Impl;
    void eventThread();
    void post(std::function<void()> task);
    void handleEvent(void* event);
    void answerTargets();

    Impl* m_impl = nullptr;  // owned; X types stay out of the header
    std::thread m_thread;
    std::atomic<int64_t> m_changes{0};
    std::atomic<int64_t> m_progress{0};
    std::atomic<int64_t> m_incremental{0};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};
