#pragma once

#include <cstdint>

// The millisecond clock of the display's batch statistics and throttling
// (the tick count), replaceable so that tests can step it.
class DisplayClock {
public:
    typedef uint64_t (*Source)();

    static uint64_t now();
    // Null restores the tick count; answers the previous source.
    static Source setSource(Source source);
    // Elapsed milliseconds since a stamp, in 32 bits: the low half of now - t,
    // one less when the stamp lies ahead of now.
    static uint32_t elapsed(uint64_t now, uint64_t t) {
        return static_cast<uint32_t>(now >= t ? now - t : now - t - 1);
    }
};
