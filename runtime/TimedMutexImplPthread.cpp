#include "TimedMutexImplPthread.h"

#include <chrono>

#include "Futex.h"

int TimedMutexImplPthread::lock(uint32_t timeoutMs) {
    const pthread_t self = pthread_self();
    // Only the holder reads or writes the depth.
    if (pthread_equal(holder_.load(std::memory_order_relaxed), self)) {
        ++depth_;
        return 0;
    }
    uint32_t seen = kFree;
    if (!state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
        if (timeoutMs == 0) return 258;
        const bool unlimited = timeoutMs == 0xFFFFFFFFu;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Marked contended while anyone waits, so that the holder's release wakes one.
        while (state_.exchange(kContended, std::memory_order_acquire) != kFree) {
            timespec relative;
            const timespec* limit = nullptr;
            if (!unlimited) {
                const auto left = deadline - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds::zero()) {
                    // Freed just as the time ran out: take it.
                    if (state_.exchange(kContended, std::memory_order_acquire) == kFree) break;
                    return 258;
                }
                relative = futex::toTimespec(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
                limit = &relative;
            }
            futex::wait(state_, kContended, limit);
        }
    }
    holder_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return 0;
}

bool TimedMutexImplPthread::unlock() {
    if (!pthread_equal(holder_.load(std::memory_order_relaxed), pthread_self())) return false;
    if (--depth_ > 0) return true;
    holder_.store(pthread_t{}, std::memory_order_relaxed);
    // The next holder may destroy this mutex as soon as the word is free; the
    // wake touches only the word's address, which the kernel tolerates.
    if (state_.exchange(kFree, std::memory_order_release) == kContended) futex::wake(state_, 1);
    return true;
}
