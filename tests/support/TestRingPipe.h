#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CircularByteArray.h"
#include "CircularByteArrayInputStream.h"
#include "CircularByteArrayOutputStream.h"
#include "Mutex.h"
#include "Signal.h"

namespace zvtest {

// An in-process ring-buffer pipe with both of its ends, as a connection's
// stream stack sees a socket: what one thread writes to output() another reads
// from input(). A read waits up to the ring's (scaled) 10 s for data.
class TestRingPipe {
public:
    explicit TestRingPipe(uint32_t capacity = 64 * 1024);
    ~TestRingPipe();
    TestRingPipe(const TestRingPipe&) = delete;
    TestRingPipe& operator=(const TestRingPipe&) = delete;

    CircularByteArrayInputStream& input() { return m_input; }
    CircularByteArrayOutputStream& output() { return m_output; }

    void write(const std::vector<uint8_t>& bytes);
    // Exactly count bytes; fewer when the writer closed first.
    std::vector<uint8_t> read(size_t count);
    // The bytes buffered now, taken out without waiting.
    std::vector<uint8_t> drain();
    int32_t available() { return m_input.available(); }
    // The writing end is done: once the ring is empty, reads answer the end of the data.
    void closeWriter() { m_output.close(); }

private:
    Mutex m_lock;
    Signal m_roomSignal;
    Signal m_dataSignal;
    CircularByteArray m_ring;
    CircularByteArrayInputStream m_input;
    CircularByteArrayOutputStream m_output;
};

}  // namespace zvtest
