#include "UpdateThrottle.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr uint32_t kNow = 500000;
constexpr int64_t kMegabit = 1048576;

// The worked example's starting point: no samples, R = 66, L = 0, nothing
// pending, the reference stamp 1000 ms ago and no evaluation within 1000 ms.
UpdateThrottle example() {
    UpdateThrottle t;
    t.referenceStamp = kNow - 1000;
    t.lastEvaluation = kNow - 1001;
    t.probeStart = kNow - 10;
    return t;
}

TEST(UpdateThrottle, WorkedExample) {
    UpdateThrottle t = example();
    const UpdateThrottle::Decision d = t.throttle(kNow, 900, 1000, 0, kMegabit);
    ASSERT_TRUE(d.sendRate);
    EXPECT_EQ(d.rate, 66);
    EXPECT_EQ(d.amount, 110);
    ASSERT_TRUE(d.sendLimits);
    EXPECT_EQ(d.bandwidth, 512u);
    EXPECT_EQ(d.burst, 256u);
    EXPECT_EQ(t.pendingAmount, 110);
    EXPECT_EQ(t.lastBandwidth, 512u);
    EXPECT_EQ(t.lastEvaluation, kNow);
}

struct ThrottleCase {
    const char* name;
    int32_t delay;
    uint32_t bytes;
    int32_t credit;
    uint32_t lastBandwidth;
    uint32_t probeAgo;  // probe start, ms before now
    bool sendRate;
    int32_t rate;
    int32_t amount;
    bool sendLimits;
    uint32_t bandwidth;
};

TEST(UpdateThrottle, Decisions) {
    const ThrottleCase cases[] = {
        // t = 46: a = 50 below p2, the bandwidth unchanged, a sampled mean of 66 capped at 50: e = 16.
        {"nothing moved", 954, 2000, 0, 512, 66, false, 0, 0, false, 0},
        // Only the bandwidth moved: no request 50, g = b * R / 66.
        {"bandwidth only", 954, 2000, 0, 0, 66, false, 0, 0, true, 512},
        // a = 100 equals p2: sent because the bandwidth moved, with a' = 100.
        {"amount at the threshold", 909, 2000, 0, 0, 66, true, 66, 100, true, 512},
        // A mean of 80 counts as 50 (p6): the rate stays 66.
        {"mean delay capped", 900, 2000, 0, 512, 80, true, 66, 110, true, 512},
        // A probe of 1024 bytes is not sampled.
        {"small probe", 954, 1024, 0, 512, 500, true, 66, 0, true, 512},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateThrottle t = example();
        t.lastBandwidth = c.lastBandwidth;
        t.probeStart = kNow - c.probeAgo;
        const UpdateThrottle::Decision d = t.throttle(kNow, c.delay, c.bytes, c.credit, kMegabit);
        EXPECT_EQ(d.sendRate, c.sendRate);
        if (c.sendRate) {
            EXPECT_EQ(d.rate, c.rate);
            EXPECT_EQ(d.amount, c.amount);
        }
        EXPECT_EQ(d.sendLimits, c.sendLimits);
        if (c.sendLimits) {
            EXPECT_EQ(d.bandwidth, c.bandwidth);
        }
        EXPECT_EQ(t.lastEvaluation, c.sendLimits ? kNow : kNow - 1001) << "only a send renews the stamp";
    }
}

TEST(UpdateThrottle, SmallProbeCountsNothing) {
    UpdateThrottle t = example();
    t.throttle(kNow, 954, 1024, 0, kMegabit);
    EXPECT_EQ(t.sampleCount, 0u);
    t.throttle(kNow, 954, 1025, 0, kMegabit);
    EXPECT_EQ(t.sampleCount, 1u);
    EXPECT_EQ(t.byteSum, 1025u);
}

TEST(UpdateThrottle, DelayZeroResetsAndNeverEvaluates) {
    UpdateThrottle t = example();
    t.pendingAmount = 40;
    t.sampleCount = 3;
    t.delaySum = 300;
    t.byteSum = 9000;
    const UpdateThrottle::Decision d = t.throttle(kNow, 0, 2000, 0, kMegabit);
    EXPECT_FALSE(d.sendRate);
    EXPECT_FALSE(d.sendLimits);
    EXPECT_EQ(t.pendingAmount, 0);
    // Step 3 still samples this probe.
    EXPECT_EQ(t.sampleCount, 1u);
    EXPECT_EQ(t.byteSum, 2000u);
}

TEST(UpdateThrottle, CreditNeverTakesThePendingAmountBelowZero) {
    UpdateThrottle t = example();
    t.lastEvaluation = kNow;  // no evaluation
    t.pendingAmount = 30;
    t.throttle(kNow, 900, 0, 50, kMegabit);
    EXPECT_EQ(t.pendingAmount, 0);
}

TEST(UpdateThrottle, FirstProbeWithoutAReferenceStampStaysInRange) {
    // The reference stamp is still 0 and the clock far from it: the elapsed
    // time is about the whole clock, and both truncations saturate.
    UpdateThrottle t;
    const uint32_t now = 0x7FFFFFF0u;
    t.probeStart = now;
    const UpdateThrottle::Decision d = t.throttle(now, 5, 2000, 0, INT64_MAX);
    ASSERT_TRUE(d.sendRate);
    EXPECT_EQ(d.amount, INT32_MAX);
    EXPECT_EQ(d.bandwidth, 512u) << "a saturated receive value is capped at p8";
    EXPECT_EQ(t.pendingAmount, INT32_MAX);
    // A second evaluation does not overflow the pending amount either.
    const UpdateThrottle::Decision again = t.throttle(now + 2000, 5, 2000, 0, INT64_MAX);
    EXPECT_GE(again.amount, 0);
    EXPECT_LE(t.pendingAmount, INT32_MAX);
}

TEST(UpdateThrottle, WireOrderOfTheParameters) {
    UpdateThrottle t;
    const int32_t wire[12] = {3, 2, 0, 1, 5, 6, 4, 7, 8, 9, 10, 11};
    t.setParametersInWireOrder(wire);
    for (int p = 0; p < 12; ++p) EXPECT_EQ(t.parameter(p), p);
}

}  // namespace
