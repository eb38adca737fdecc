#include "TimedMutex.h"

#include "SynchronizedImplFactory.h"

TimedMutex::TimedMutex() : impl_(SynchronizedImplFactory::getFactory()->createTimedMutexImpl()) {}

TimedMutex::~TimedMutex() { SynchronizedImplFactory::getFactory()->destroyTimedMutexImpl(impl_); }

int TimedMutex::lock(uint32_t timeoutMs) {
    const pthread_t self = pthread_self();
    // Only this thread ever stores its own handle, so seeing it means holding
    // the mutex: a further level is counted here, without the lock below.
    if (count_.load(std::memory_order_relaxed) > 0 &&
        pthread_equal(owner_.load(std::memory_order_relaxed), self)) {
        count_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    int rc = impl_->lock(timeoutMs);
    if (rc == 0) {
        count_.store(1, std::memory_order_relaxed);
        owner_.store(self, std::memory_order_relaxed);
    }
    return rc;
}

bool TimedMutex::unlock() {
    // Only the holder may touch the count; another thread's unlock must not
    // disturb the holder's bookkeeping.
    if (!pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self())) return false;
    int32_t left = count_.load(std::memory_order_relaxed) - 1;
    if (left > 0) {
        count_.store(left, std::memory_order_relaxed);
        return true;
    }
    // The last level: the lock below, taken once, is given back.
    count_.store(0, std::memory_order_relaxed);
    owner_.store(0, std::memory_order_relaxed);
    return impl_->unlock();
}
