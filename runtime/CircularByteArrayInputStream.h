#pragma once

#include "CriticalSection.h"
#include "InputStream.h"

class CircularByteArray;
class Mutex;
class Signal;

// Reading end of an in-process pipe between two threads. A read waits up to 10 s for
// data ("Input timeout."); once the writing end has closed and the ring is empty, reads
// answer the end of the data (-1).
class CircularByteArrayInputStream : public InputStream {
public:
    CircularByteArrayInputStream() = default;

    using InputStream::read;
    int32_t read() override;
    // Length 0 waits for data and answers 0; otherwise between 1 and length bytes,
    // waiting for the first.
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    // Discards up to n buffered bytes without waiting.
    int32_t skip(int32_t n) override;
    int32_t available() override;
    // Wakes a reader waiting here (it throws "The stream has been closed.") and a writer
    // waiting for room at the other end.
    void close() override;

    // Connects this end to the creator's lock, signals and ring.
    virtual void attach(Mutex* lock, Signal* roomSignal, Signal* dataSignal, CircularByteArray* ring);

    CriticalSection& getLock() { return ownLock_; }

private:
    // With the shared lock held: waits until the ring has data; false at the end of the
    // data. Gives the lock up while it waits.
    bool waitForData();

    CircularByteArray* ring_ = nullptr;
    Signal* roomSignal_ = nullptr;
    Signal* dataSignal_ = nullptr;
    Mutex* lock_ = nullptr;
    CriticalSection ownLock_;
};
