#pragma once

#include "CriticalSection.h"
#include "OutputStream.h"

class CircularByteArray;
class InputStream;
class Mutex;
class Signal;

// Writing end of an in-process pipe between two threads. A write waits up to 60 s for
// room ("Output buffer full timeout."); a write that must wait after the reading end has
// closed fails at once with "The peer has terminated.".
class CircularByteArrayOutputStream : public OutputStream {
public:
    CircularByteArrayOutputStream() = default;
    ~CircularByteArrayOutputStream() override;

    using OutputStream::write;
    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    // Wakes a reader at the other end (it sees the end of the data once the ring is
    // empty) and a writer waiting here.
    void close() override;

    // Copies n bytes from in straight into the ring, waiting for room as write does;
    // answers the bytes moved (fewer when in ends first).
    int32_t transferFrom(InputStream& in, int32_t n);

    // Connects this end to the creator's lock, signals and ring.
    void attach(Mutex* lock, Signal* roomSignal, Signal* dataSignal, CircularByteArray* ring);

    CriticalSection& getLock() { return ownLock_; }

private:
    // With the shared lock held: waits until the ring has room; gives the lock up while
    // it waits.
    void waitForRoom();

    CircularByteArray* ring_ = nullptr;
    Signal* roomSignal_ = nullptr;
    Signal* dataSignal_ = nullptr;
    Mutex* lock_ = nullptr;
    CriticalSection ownLock_;
};
