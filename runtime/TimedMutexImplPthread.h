#pragma once

#include <pthread.h>

#include <cstdint>

#include "SynchronizedImpl.h"

// Recursive mutex with a timed lock. Built from a plain mutex and a condition
// on the monotonic clock, because a recursive pthread mutex offers no timed
// lock that ignores changes of the wall clock.
class TimedMutexImplPthread : public TimedMutexImpl {
public:
    TimedMutexImplPthread();
    ~TimedMutexImplPthread() override;
    TimedMutexImplPthread(const TimedMutexImplPthread&) = delete;
    TimedMutexImplPthread& operator=(const TimedMutexImplPthread&) = delete;

    int lock(uint32_t timeoutMs) override;
    bool unlock() override;

private:
    pthread_mutex_t guard_;
    pthread_cond_t released_;
    pthread_t holder_{};
    int32_t depth_ = 0;  // 0 when free
    // Threads in a wait for the mutex: a release with none wakes nobody.
    int32_t waiters_ = 0;
};
