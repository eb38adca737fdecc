#pragma once

#include <cstdint>

namespace veltrane {

// Nanoseconds on a monotonic clock, for timing short steps (one read of an
// input, say), not for telling the time. Where the kernel itself keeps time
// with the processor's time-stamp counter, the counter is read and scaled
// here, at a third of the cost of a system clock read; elsewhere, and until the
// scale has been measured, the system's monotonic clock answers.
class ElapsedClock {
public:
    static int64_t nanos();

    // The system's monotonic clock, always.
    static int64_t systemNanos();
    // True once nanos() reads the counter.
    static bool readsCounter();
};

}  // namespace veltrane
