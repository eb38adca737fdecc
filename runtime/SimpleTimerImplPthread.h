#pragma once

#include <atomic>
#include <cstdint>

#include "SynchronizedImpl.h"

// Millisecond stopwatch over the low 32 bits of the monotonic millisecond clock.
class SimpleTimerImplPthread : public SimpleTimerImpl {
public:
    SimpleTimerImplPthread();

    uint32_t elapsed() const override;
    void restart() override;

    // Low 32 bits of the monotonic millisecond clock.
    static uint32_t now();
    // Milliseconds from start to now, allowing for one wrap of the 32-bit clock.
    static uint32_t elapsedBetween(uint32_t start, uint32_t now) {
        return now >= start ? now - start : 0xFFFFFFFFu - start + now;
    }

private:
    // Atomic so that one thread may restart while another reads.
    std::atomic<uint32_t> start_;
};
