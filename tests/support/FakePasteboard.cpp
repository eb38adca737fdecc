/*
 * Keeps one text and one image behind a mutex, with a count that tells a watcher that something
 * changed. The user's copies and clear() raise the count, while writeString and writeImage leave
 * it alone. Clearing and then writing both formats is therefore seen as a single change.
 */
#include "FakePasteboard.h"

namespace zvtest {

void FakePasteboard::copyString(const std::string& utf8) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_count;
    m_string = utf8;
    m_image.reset();
}

void FakePasteboard::copyImage(const ClipboardPixels& pixels) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_count;
    m_string.reset();
    m_image = pixels;
}

int64_t FakePasteboard::changeCount() {
    // Atomic, so that polls() can read it without the mutex.
    ++m_polls;
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

std::optional<std::string> FakePasteboard::readString() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_string;
}

std::optional<ClipboardPixels> FakePasteboard::readImage() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_image;
}

int64_t FakePasteboard::clear() {
    ++m_clears;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_string.reset();
    m_image.reset();
    // Returning the new count lets a caller tell its own change from a later copy.
    return ++m_count;
}

bool FakePasteboard::writeString(const std::string& utf8) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_string = utf8;
    return true;
}

bool FakePasteboard::writeImage(const ClipboardPixels& pixels) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_image = pixels;
    return true;
}

std::optional<std::string> FakePasteboard::string() { return readString(); }
std::optional<ClipboardPixels> FakePasteboard::image() { return readImage(); }

}  // namespace zvtest
