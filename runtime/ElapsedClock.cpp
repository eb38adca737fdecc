#include "ElapsedClock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <x86intrin.h>
#define ZV_ELAPSED_COUNTER 1
#endif

namespace veltrane {

int64_t ElapsedClock::systemNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifdef ZV_ELAPSED_COUNTER

namespace {

// The scale is measured over at least this long, so that the error of its two
// end points is a few parts in a million.
constexpr int64_t kCalibrationNanos = 100000000;
// A clock read between two counter reads further apart than this (about 30 us
// at 3 GHz) was interrupted and is not used as an end point.
constexpr uint64_t kMaxPairTicks = 100000;

// A system clock reading and the counter at the same moment.
bool samplePair(int64_t& nanos, uint64_t& ticks) {
    const uint64_t before = __rdtsc();
    nanos = ElapsedClock::systemNanos();
    const uint64_t after = __rdtsc();
    ticks = before + (after - before) / 2;
    return after > before && after - before < kMaxPairTicks;
}

// The kernel keeps time with the counter only when it found it constant and
// alike on every processor.
bool kernelKeepsTimeWithCounter() {
    FILE* file = std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "re");
    if (file == nullptr) return false;
    char name[32] = {};
    const bool tsc = std::fgets(name, sizeof name, file) != nullptr && std::strcmp(name, "tsc\n") == 0;
    std::fclose(file);
    return tsc;
}

struct Counter {
    Counter() {
        if (!kernelKeepsTimeWithCounter()) return;
        for (int tries = 0; tries < 8 && !usable; ++tries) usable = samplePair(startNanos, startTicks);
    }

    bool usable = false;
    int64_t startNanos = 0;
    uint64_t startTicks = 0;
    // 0 until measured; the first measurement stays.
    std::atomic<double> nanosPerTick{0};
};

Counter& counter() {
    static Counter c;
    return c;
}

}  // namespace

int64_t ElapsedClock::nanos() {
    Counter& c = counter();
    if (!c.usable) return systemNanos();
    const double scale = c.nanosPerTick.load(std::memory_order_relaxed);
    // Signed, so that a counter a few ticks behind the start on another
    // processor gives a tiny negative step rather than a huge one.
    const auto ticks = static_cast<int64_t>(__rdtsc() - c.startTicks);
    if (scale > 0) return c.startNanos + static_cast<int64_t>(static_cast<double>(ticks) * scale);
    int64_t now = 0;
    uint64_t at = 0;
    if (!samplePair(now, at)) return systemNanos();
    if (now - c.startNanos >= kCalibrationNanos && at > c.startTicks) {
        double expected = 0;
        c.nanosPerTick.compare_exchange_strong(
            expected, static_cast<double>(now - c.startNanos) / static_cast<double>(at - c.startTicks),
            std::memory_order_relaxed);
    }
    return now;
}

bool ElapsedClock::readsCounter() {
    Counter& c = counter();
    return c.usable && c.nanosPerTick.load(std::memory_order_relaxed) > 0;
}

#else

int64_t ElapsedClock::nanos() { return systemNanos(); }

bool ElapsedClock::readsCounter() { return false; }

#endif

}  // namespace veltrane
