#include "TimedMutex.h"

#include "SynchronizedImplFactory.h"

TimedMutex::TimedMutex() : impl_(SynchronizedImplFactory::getFactory()->createTimedMutexImpl()) {}

TimedMutex::~TimedMutex() { SynchronizedImplFactory::getFactory()->destroyTimedMutexImpl(impl_); }

int TimedMutex::lock(uint32_t timeoutMs) {
    int rc = impl_->lock(timeoutMs);
    if (rc == 0) {
        count_.fetch_add(1, std::memory_order_relaxed);
        owner_.store(pthread_self(), std::memory_order_relaxed);
    }
    return rc;
}

bool TimedMutex::unlock() {
    // Only the holder may touch the count; another thread's unlock must not
    // disturb the holder's bookkeeping.
    if (!pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self())) return false;
    int32_t left = count_.fetch_sub(1, std::memory_order_relaxed) - 1;
    if (left <= 0) {
        count_.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
    }
    if (!impl_->unlock()) {
        count_.store(0, std::memory_order_relaxed);
        owner_.store(0, std::memory_order_relaxed);
        return false;
    }
    return true;
}
