#pragma once

#include <cstdint>

#include "SynchronizedImpl.h"

// Millisecond stopwatch, started at construction. Runs on a monotonic clock;
// the 32-bit count wraps after about 49 days.
class SimpleTimer {
public:
    SimpleTimer();
    virtual ~SimpleTimer();
    SimpleTimer(const SimpleTimer&) = delete;
    SimpleTimer& operator=(const SimpleTimer&) = delete;

    // Milliseconds since the start.
    uint32_t elapsed() const { return impl_->elapsed(); }
    // Starts again from now.
    void restart() { impl_->restart(); }

private:
    SimpleTimerImpl* impl_;
};
