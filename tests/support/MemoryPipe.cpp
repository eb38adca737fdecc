/*
 * Keeps the bytes in one vector and moves a read offset through it, with a mutex around all state
 * and a condition variable for waiting readers. Message ends are stored as positions in the whole
 * stream, and m_consumed counts the bytes taken so far, so the ends stay right when compact drops
 * the front of the vector. Plain reads run across message ends; takeMessage stops at them. The
 * stream class puts a pipe behind InputStream with a read timeout of its own.
 */
#include "MemoryPipe.h"

#include <chrono>
#include <cstring>

namespace zvtest {

namespace {

// The caller holds the lock, and ready runs under it. The answer is false only when the time ran
// out and ready still did not hold.
template <class Predicate>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs,
               int& waiters, Predicate ready) {
    // Bytes already there need no deadline (and no clock read).
    if (ready()) return true;
    // Counted under the lock, so that a writer wakes only a pipe that has waiters.
    ++waiters;
    bool got = true;
    if (timeoutMs == MemoryPipe::kNoTimeout) {
        cv.wait(lock, ready);
    } else {
        got = cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    --waiters;
    return got;
}

}  // namespace

void MemoryPipe::write(const uint8_t* bytes, size_t length) {
    if (length == 0) return;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        wake = m_waiters > 0;
    }
    // Notified after the lock is released, so a woken reader does not run straight into the mutex.
    // A reader that comes later finds the bytes in its first check, so no wake is lost.
    if (wake) m_changed.notify_all();
}

void MemoryPipe::endMessage() {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The end's position in the whole stream: with 10 bytes consumed and 4 unread it is 14. An
        // empty message can end at m_consumed itself; compact then drops the entry, but m_messages
        // still counts it.
        m_messageEnds.push_back(m_consumed + (m_bytes.size() - m_readOffset));
        ++m_messages;
        wake = m_waiters > 0;
    }
    if (wake) m_changed.notify_all();
}

void MemoryPipe::close() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool MemoryPipe::isClosed() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_closed;
}

// The caller holds the mutex. A read front is erased only when it is over 65536 bytes and more
// than half the vector, so fewer bytes move than were read. At offset 70000 of 150000 nothing
// moves; at 80000 the 70000 unread bytes do.
void MemoryPipe::compact() {
    // Message ends behind what was read are of no more use (an empty message has none).
    while (!m_messageEnds.empty() && m_messageEnds.front() <= m_consumed) m_messageEnds.pop_front();
    if (m_readOffset == m_bytes.size()) {
        m_bytes.clear();
        m_readOffset = 0;
    } else if (m_readOffset > 65536 && m_readOffset * 2 > m_bytes.size()) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_readOffset));
        m_readOffset = 0;
    }
}

int32_t MemoryPipe::read(uint8_t* buffer, int32_t length, uint32_t timeoutMs) {
    if (length <= 0) return 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    bool ready = waitUntil(m_changed, lock, timeoutMs, m_waiters,
                           [this] { return m_readOffset < m_bytes.size() || m_closed; });
    if (!ready) return 0;
    size_t unread = m_bytes.size() - m_readOffset;
    if (unread == 0) return -1;  // closed
    // Takes what is there instead of waiting for the full length: asked for 8 bytes with 3 unread,
    // it answers 3.
    size_t n = unread < static_cast<size_t>(length) ? unread : static_cast<size_t>(length);
    std::memcpy(buffer, m_bytes.data() + m_readOffset, n);
    m_readOffset += n;
    m_consumed += n;
    compact();
    return static_cast<int32_t>(n);
}

size_t MemoryPipe::available() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bytes.size() - m_readOffset;
}

bool MemoryPipe::waitForData(uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return waitUntil(m_changed, lock, timeoutMs, m_waiters,
                     [this] { return m_readOffset < m_bytes.size() || m_closed; });
}

std::vector<uint8_t> MemoryPipe::peek() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return std::vector<uint8_t>(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_readOffset), m_bytes.end());
}

std::vector<uint8_t> MemoryPipe::take() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<uint8_t> out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_readOffset), m_bytes.end());
    // Advancing m_consumed past the taken bytes lets compact drop their message ends, so
    // takeMessage does not meet them later.
    m_consumed += out.size();
    m_readOffset = m_bytes.size();
    compact();
    return out;
}

std::vector<uint8_t> MemoryPipe::takeMessage() {
    std::lock_guard<std::mutex> guard(m_mutex);
    compact();
    if (m_messageEnds.empty()) return {};
    // compact has removed the ends already passed, so this is at least 1. If a read took part of
    // the message, only its rest comes out: an end at 14 with 12 consumed gives 2 bytes.
    size_t n = static_cast<size_t>(m_messageEnds.front() - m_consumed);
    auto first = m_bytes.begin() + static_cast<std::ptrdiff_t>(m_readOffset);
    std::vector<uint8_t> out(first, first + static_cast<std::ptrdiff_t>(n));
    m_readOffset += n;
    m_consumed += n;
    compact();
    return out;
}

size_t MemoryPipe::messageCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

// --- the stream --------------------------------------------------------------

MemoryPipeInputStream::MemoryPipeInputStream(std::shared_ptr<MemoryPipe> pipe, uint32_t readTimeoutMs)
    : m_pipe(std::move(pipe)), m_readTimeoutMs(readTimeoutMs) {}

int32_t MemoryPipeInputStream::read() {
    uint8_t b;
    int32_t n = m_pipe->read(&b, 1, m_readTimeoutMs);
    // A zero byte is a valid answer here, so a timeout cannot be told as 0 and gives -1, just like
    // a closed pipe.
    return n == 1 ? b : -1;
}

int32_t MemoryPipeInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    return m_pipe->read(buffer + offset, length, m_readTimeoutMs);
}

int32_t MemoryPipeInputStream::available() {
    size_t n = m_pipe->available();
    // Capped, because the pipe is unbounded and its size may not fit an int32_t.
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

// This closes the shared pipe itself, so everyone else who holds it sees it closed too.
void MemoryPipeInputStream::close() { m_pipe->close(); }

}  // namespace zvtest
