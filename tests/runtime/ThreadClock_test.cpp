/*
 * Compares the microsecond clock with gettimeofday and checks elapsed time after a short sleep,
 * with loose bounds for a busy machine.
 */
#include "ThreadClock.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

TEST(ThreadClock, MicrosecondsSinceTheEpochAndElapsedTime) {
    timeval before{};
    gettimeofday(&before, nullptr);
    int64_t start = 0;
    GetMicrosecondTime(&start);
    int64_t reference = static_cast<int64_t>(before.tv_sec) * 1000000 + before.tv_usec;
    EXPECT_GE(start, reference);
    EXPECT_LT(start - reference, 5000000);
    GetMicrosecondTime(nullptr);  // no out-value: nothing happens

    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    int64_t micros = GetElapsedMicroseconds(start);
    int64_t millis = GetElapsedMilliseconds(start);
    EXPECT_GE(micros, 2000);
    EXPECT_GE(millis, 2);
    // The microseconds are read again, later than millis, so rounding down cannot make this fail.
    EXPECT_LE(millis, GetElapsedMicroseconds(start) / 1000);
    EXPECT_EQ(NoOperation(), 0);
}
