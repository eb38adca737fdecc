#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "SynchronizedImpl.h"

// Recursive mutex with a timed lock and owner tracking.
class TimedMutex {
public:
    TimedMutex();
    virtual ~TimedMutex();
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    // 0 when taken, 258 when timeoutMs ran out first, else an error number.
    // 0 ms only tries; 0xFFFFFFFF waits without limit.
    int lock(uint32_t timeoutMs);
    int lock() { return lock(0xFFFFFFFFu); }
    // Gives up one level; false when the caller does not hold the mutex.
    // Callers that must give it up completely repeat until false.
    bool unlock();

    // The holder's thread handle, 0 when free.
    pthread_t getOwner() const { return owner_.load(std::memory_order_relaxed); }
    // Levels the holder has taken, 0 when free.
    int32_t getRecursionCount() const { return count_.load(std::memory_order_relaxed); }

private:
    TimedMutexImpl* impl_;
    // Written only by the holder; atomic so that other threads may read them.
    std::atomic<pthread_t> owner_{0};
    std::atomic<int32_t> count_{0};
};
