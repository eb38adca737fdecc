#pragma once

#include <cstdint>

class Mutex;

// The ring shared by the two ends of an in-process pipe (CircularByteArrayInputStream,
// CircularByteArrayOutputStream). Made and owned by the pipe's creator together with the
// shared lock and the two signals; every field is read and written under that lock.
// Empty when both positions are equal, full when the write position is one behind the
// read position, so it holds at most capacity - 1 bytes.
class CircularByteArray {
public:
    // capacity of at least 2 bytes.
    explicit CircularByteArray(uint32_t capacity);
    ~CircularByteArray();
    CircularByteArray(const CircularByteArray&) = delete;
    CircularByteArray& operator=(const CircularByteArray&) = delete;

    // Frees the buffer: from now on both ends answer "The peer has terminated.". Call
    // with the shared lock held, then set both signals so that waiting ends notice.
    void terminate();

    // The shared lock, held for a scope; unlock() gives it up early (the ends give it
    // up and take it again by hand around their waits).
    class HeldLock {
    public:
        explicit HeldLock(Mutex* m);
        ~HeldLock();
        HeldLock(const HeldLock&) = delete;
        HeldLock& operator=(const HeldLock&) = delete;
        void unlock();

    private:
        Mutex* m_;
        bool held_ = true;
    };

    // The failures both ends report.
    [[noreturn]] static void peerTerminated();
    [[noreturn]] static void streamClosed();

    uint32_t used() const { return writePos >= readPos ? writePos - readPos : capacity - readPos + writePos; }
    uint32_t room() const { return capacity - 1 - used(); }

    uint32_t readPos = 0;
    uint32_t writePos = 0;
    uint32_t capacity;
    uint8_t* buffer;
    // Set by each end's close, so that the other end stops waiting for it.
    bool inputClosed = false;
    bool outputClosed = false;
};
