#pragma once

#include <pthread.h>
#include <time.h>

#include <cstdint>

// Clock helpers of the POSIX back ends. Intervals and deadlines use the
// monotonic clock so that a change of the wall clock moves no wait or timer.
namespace SynchronizedImplPthread {

inline timespec monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Milliseconds of the monotonic clock.
inline uint64_t monotonicMillis() {
    timespec now = monotonicNow();
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Now plus ms on the monotonic clock, nanoseconds kept below one second.
inline timespec deadlineAfter(uint32_t ms) {
    timespec t = monotonicNow();
    t.tv_sec += static_cast<time_t>(ms / 1000u);
    t.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

// A condition variable whose timed waits run on the monotonic clock.
inline void initMonotonicCondition(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

}  // namespace SynchronizedImplPthread
