#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "InputStream.h"

namespace zvtest {

// One direction of an in-memory channel pair: bytes in order, unbounded and
// thread-safe, with the ends of the messages the writer flushed. The reading
// channel reads it through a MemoryPipeInputStream; a test may also look at the
// bytes, take them out or put its own bytes in (a host scripted byte by byte).
class MemoryPipe {
public:
    static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

    void write(const uint8_t* bytes, size_t length);
    void write(const std::vector<uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
    // The bytes written so far end a message.
    void endMessage();
    // Readers wake; once the bytes are used up, reads answer -1.
    void close();
    bool isClosed() const;

    // Up to length bytes; waits up to timeoutMs for the first one. 0 when none
    // came, -1 when the pipe is closed and empty.
    int32_t read(uint8_t* buffer, int32_t length, uint32_t timeoutMs);
    size_t available() const;
    // True as soon as bytes are there (or the pipe is closed).
    bool waitForData(uint32_t timeoutMs) const;

    // The unread bytes, left in place.
    std::vector<uint8_t> peek() const;
    // The unread bytes, taken out.
    std::vector<uint8_t> take();
    // The unread bytes up to the next message end, taken out; empty when no
    // whole message waits.
    std::vector<uint8_t> takeMessage();
    // Messages ended so far.
    size_t messageCount() const;

private:
    void compact();

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<uint8_t> m_bytes;
    size_t m_readOffset = 0;
    // Absolute offsets (bytes ever written) at which messages ended and were not yet read past.
    std::deque<uint64_t> m_messageEnds;
    uint64_t m_consumed = 0;
    size_t m_messages = 0;
    bool m_closed = false;
    // Readers waiting for bytes (under the mutex).
    mutable int m_waiters = 0;
};

// The reading end of a pipe as a stream: a read waits up to the read timeout
// for bytes that have not come yet and then answers 0.
class MemoryPipeInputStream : public InputStream {
public:
    MemoryPipeInputStream(std::shared_ptr<MemoryPipe> pipe, uint32_t readTimeoutMs);

    using InputStream::read;
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t available() override;
    void close() override;

    void setReadTimeout(uint32_t ms) { m_readTimeoutMs = ms; }

private:
    std::shared_ptr<MemoryPipe> m_pipe;
    uint32_t m_readTimeoutMs;
};

}  // namespace zvtest
