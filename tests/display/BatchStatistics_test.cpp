#include "BatchStatistics.h"

#include <gtest/gtest.h>

namespace {

// One batch: host stamp h read at local t1, ending ms later after bytes and requests.
struct Batch {
    uint32_t h;
    uint64_t t1;
    uint64_t ms;
    uint32_t bytes;
    int64_t requests;
    int32_t acknowledged = 0;
    int32_t resynchronise = 0;
};

class Statistics : public ::testing::Test {
protected:
    // Runs the batch; true when it reports (into last).
    bool run(const Batch& b) {
        BatchStatistics::BatchStart start =
            stats.begin(b.h, b.t1, readSoFar, b.acknowledged, b.resynchronise);
        readSoFar += b.bytes;
        const bool reported = stats.end(start, b.t1 + b.ms, readSoFar, b.requests, last);
        stats.lastBatchEnd = b.t1 + b.ms;
        return reported;
    }
    BatchStatistics stats;
    BatchStatistics::Report last;
    uint32_t readSoFar = 1000;
};

TEST_F(Statistics, DefaultRecordNeverReports) {
    EXPECT_FALSE(run({5000, 100000, 100, 10000, 10}));
    EXPECT_FALSE(run({9000, 100100, 100, 10000, 10})) << "a lag of 4 s, but at most 0 reports";
}

TEST_F(Statistics, FirstBatchSynchronisesTheClock) {
    stats.setParameters(100, 0xFFFFFFFFu, 0xFFFFFFFFu, 5);
    EXPECT_FALSE(run({5000, 100000, 10, 0, 1}));
    EXPECT_TRUE(stats.synchronised);
    EXPECT_EQ(stats.clockOffset, 95000);
    EXPECT_EQ(stats.lastSynchronisation, 100000u);
    // 200 ms later the host's stamp runs 300 ms behind what the offset predicts.
    ASSERT_TRUE(run({5000 - 300, 100200, 10, 0, 1}));
    EXPECT_EQ(last.lag, 300 + 200);
    EXPECT_EQ(stats.reportedLag, 500);
    // Unacknowledged, the same delay is not new; once the host acknowledges it, it counts again.
    EXPECT_FALSE(run({5000 - 300, 100210, 10, 0, 1}));
    ASSERT_TRUE(run({5000 - 300, 100220, 10, 0, 1, 500, 0}));
    EXPECT_EQ(last.lag, 520);
}

TEST_F(Statistics, ShortBatchesLeaveTheRingAlone) {
    stats.setParameters(0xFFFFFFFFu, 0, 0, 5);
    EXPECT_FALSE(run({0, 100000, 40, 5000, 3}));
    for (const BatchStatistics::Sample& s : stats.ring) EXPECT_EQ(s.milliseconds, 0);
}

TEST_F(Statistics, RatesStayZeroUntilFiveBatchesAreMeasured) {
    stats.setParameters(0xFFFFFFFFu, 0, 0, 5);
    uint64_t t = 100000;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(run({0, t, 100, 1000, 4})) << i;
        t += 200;
    }
    // Five batches of 1000 bytes and 4 requests in 100 ms each: 10000 bytes and 40 requests per second.
    ASSERT_TRUE(run({0, t, 100, 1000, 4}));
    EXPECT_EQ(last.bytesPerSecond, 10000);
    EXPECT_EQ(last.requestsPerSecond, 40);
    EXPECT_EQ(last.lag, 0);
    EXPECT_FALSE(last.stale);
}

TEST_F(Statistics, LargeSumsStayWithin64Bits) {
    stats.setParameters(0xFFFFFFFFu, 0, 0, 5);
    for (int i = 0; i < 5; ++i) run({0, 100000 + 200u * i, 1000, 0xFFFFFFF0u, 4});
    // (5 * 0xFFFFFFF0 / 5000) * 1000
    EXPECT_EQ(last.bytesPerSecond, (5LL * 0xFFFFFFF0LL / 5000) * 1000);
}

TEST_F(Statistics, OneReportPerWindowWithALimitOfOne) {
    stats.setParameters(100, 0xFFFFFFFFu, 0xFFFFFFFFu, 1);
    run({5000, 100000, 10, 0, 1});
    EXPECT_TRUE(run({4000, 100100, 10, 0, 1}));
    EXPECT_FALSE(run({3000, 100200, 10, 0, 1})) << "same window";
    // A long batch that ends more than 1000 ms after the window began opens a new one.
    EXPECT_TRUE(run({2000, 100300, 900, 0, 1})) << "a new window after 1000 ms";
}

TEST_F(Statistics, ResynchroniseFlagRemeasuresAndClearsStale) {
    stats.setParameters(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 5);
    run({5000, 100000, 10, 0, 1});
    // Five minutes later, after a pause of more than 250 ms: the offset is stale.
    ASSERT_TRUE(run({5000, 100000 + 300001 + 10, 10, 0, 1}));
    EXPECT_TRUE(last.stale);
    ASSERT_TRUE(run({5000, 400100, 10, 0, 1})) << "stale is reported until renewed";
    EXPECT_FALSE(run({7000, 400120, 10, 0, 1, 0, 1}));
    EXPECT_FALSE(stats.stale);
    EXPECT_EQ(stats.clockOffset, 400120 - 7000);
}

}  // namespace
