/*
 * Runs factor and time pairs through TimeScale and checks the edges: 0 and the all-ones value stay
 * as they are, and 5 at 0.0001 becomes 1.
 */
#include "TimeScale.h"

#include <gtest/gtest.h>

using veltrane::TimeScale;

TEST(TimeScale, KeepsPollAndInfiniteAndNeverScalesToZero) {
    struct Case { double factor; uint32_t in; uint32_t out; } cases[] = {
        {1.0, 10000, 10000},
        {0.01, 10000, 100},
        {0.01, 0, 0},
        {0.01, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0.0001, 5, 1},
        {1000.0, 0xFFFFFF00u, 0xFFFFFFFEu},
    };
    for (const auto& c : cases) {
        TimeScale::set(c.factor);
        EXPECT_EQ(TimeScale::scaled(c.in), c.out) << c.factor << " " << c.in;
    }
    TimeScale::set(1.0);
}
