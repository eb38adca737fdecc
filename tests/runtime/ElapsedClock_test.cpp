#include "ElapsedClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using veltrane::ElapsedClock;

// A step timed on the clock lies between the system clock's steps taken just
// inside and just outside it, whether the clock reads the counter or not.
TEST(ElapsedClock, StepsAgreeWithTheSystemClock) {
    // Past its first tenth of a second the clock has measured its scale, where
    // it reads the counter at all.
    const int64_t start = ElapsedClock::systemNanos();
    while (ElapsedClock::systemNanos() - start < 150000000) {
        ElapsedClock::nanos();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RecordProperty("reads_counter", ElapsedClock::readsCounter() ? "yes" : "no");
    for (int stepMs : {0, 1, 30, 200}) {
        const int64_t outerStart = ElapsedClock::systemNanos();
        const int64_t from = ElapsedClock::nanos();
        const int64_t innerStart = ElapsedClock::systemNanos();
        if (stepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
        const int64_t innerEnd = ElapsedClock::systemNanos();
        const int64_t to = ElapsedClock::nanos();
        const int64_t outerEnd = ElapsedClock::systemNanos();
        // The scale is good to a few parts in ten thousand at worst.
        const double inner = static_cast<double>(innerEnd - innerStart);
        const double outer = static_cast<double>(outerEnd - outerStart);
        EXPECT_GE(static_cast<double>(to - from), inner * 0.999 - 2000) << stepMs;
        EXPECT_LE(static_cast<double>(to - from), outer * 1.001 + 2000) << stepMs;
    }
}
