#pragma once

#include <cstdint>

namespace veltrane {

// The system's built-in waits (10 s, 15 s, 60 s, ...) pass through here so that
// tests can shorten them. Production code never sets the scale.
class TimeScale {
public:
    // Factor applied to every built-in wait; 1.0 unless a test changes it.
    static void set(double factor);
    static double get();

    // A built-in wait in milliseconds after scaling. 0 (poll) and 0xFFFFFFFF
    // (no limit) keep their meaning; a non-zero wait never scales to 0.
    static uint32_t scaled(uint32_t ms);
};

}  // namespace veltrane
