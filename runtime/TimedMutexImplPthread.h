#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "SynchronizedImpl.h"

// Recursive mutex with a timed lock, on one futex word: taking and giving back
// a free mutex are one atomic step each, and only a release that found a
// sleeper enters the kernel. Waits measure their time on the monotonic clock.
class TimedMutexImplPthread : public TimedMutexImpl {
public:
    TimedMutexImplPthread() = default;
    ~TimedMutexImplPthread() override = default;
    TimedMutexImplPthread(const TimedMutexImplPthread&) = delete;
    TimedMutexImplPthread& operator=(const TimedMutexImplPthread&) = delete;

    int lock(uint32_t timeoutMs) override;
    bool unlock() override;

private:
    // Free, held, or held with a thread that may be asleep on the word.
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kContended = 2;
    std::atomic<uint32_t> state_{kFree};
    // Written only by the holder: a thread that sees its own handle holds it.
    std::atomic<pthread_t> holder_{};
    int32_t depth_ = 0;  // touched by the holder only
};
