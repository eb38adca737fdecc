/*
 * Turns each completed timing probe into a decision on what to ask of the host. A probe first
 * settles its credit and feeds the running sums; only when an evaluation is due are the delay,
 * mean and bandwidth compared with the last values sent. The stored rate, bandwidth and pending
 * amount carry over to the next probe, so calls must come in probe order.
 */
#include "UpdateThrottle.h"

#include <cmath>
#include <cstdlib>

namespace {

// A stamp above now is taken as a wrapped clock: now 5 and stamp 0xFFFFFFFE give 6.
uint32_t elapsedSince(uint32_t now, uint32_t stamp) { return stamp > now ? now - stamp - 1 : now - stamp; }

// A float truncated into the signed 32-bit range (out-of-range values saturate).
int32_t saturate(float value) {
    if (std::isnan(value)) return 0;
    // The float constant rounds to 2^31, so >= catches every value too large for the cast below.
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t clampToInt32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

UpdateThrottle::UpdateThrottle() : m_p{1000, 15000, 100, 20, 50, 5000, 50, 256, 512, 1024, 10, 50} {}

void UpdateThrottle::setParametersInWireOrder(const int32_t v[kParameterCount]) {
    static const int kOrder[kParameterCount] = {3, 2, 0, 1, 5, 6, 4, 7, 8, 9, 10, 11};
    for (int i = 0; i < kParameterCount; ++i) m_p[kOrder[i]] = v[i];
}

UpdateThrottle::Decision UpdateThrottle::throttle(uint32_t now, int32_t d, uint32_t n, int32_t c,
                                                  int64_t receiveBitRate) {
    Decision decision;
    // Credit pays off amounts asked for earlier, never below 0: 30 pending with a credit of 50
    // leaves 0.
    int64_t pending = static_cast<int64_t>(pendingAmount) - c;
    pendingAmount = pending < 0 ? 0 : clampToInt32(pending);

    bool due = false;
    if (d == 0) {
        pendingAmount = 0;
        sampleCount = byteSum = delaySum = 0;
    } else {
        due = elapsedSince(now, lastEvaluation) > static_cast<uint32_t>(m_p[0]) && m_p[0] > 0;
        if (elapsedSince(now, referenceStamp) > static_cast<uint32_t>(m_p[1]))
            sampleCount = byteSum = delaySum = 0;
    }
    if (n > static_cast<uint32_t>(m_p[9])) {
        delaySum += elapsedSince(now, probeStart);
        ++sampleCount;
        byteSum += n;
    }
    if (!due) return decision;

    // A negative t moves the reference back: 80 ms elapsed with a delay of 100 gives -20, and from
    // the moved reference the same probe would give 0.
    const int32_t t = static_cast<int32_t>(elapsedSince(now, referenceStamp) - static_cast<uint32_t>(d));
    if (t < 0) referenceStamp += static_cast<uint32_t>(t);

    uint32_t mean = sampleCount == 0 ? 0 : delaySum / sampleCount;
    if (mean > static_cast<uint32_t>(m_p[6])) mean = static_cast<uint32_t>(m_p[6]);

    const float gain = static_cast<float>(m_p[10]) / 100.0f + 1.0f;
    const int32_t a = saturate(static_cast<float>(static_cast<int64_t>(t) - pendingAmount) * gain);
    const float share = static_cast<float>(100 - static_cast<int64_t>(m_p[11])) / 100.0f;
    const uint32_t w = static_cast<uint32_t>(saturate(static_cast<float>(receiveBitRate >> 10) * share));
    const uint32_t p7 = static_cast<uint32_t>(m_p[7]);
    const uint32_t p8 = static_cast<uint32_t>(m_p[8]);
    // With the defaults, 1,024,000 bits per second give 1000, halved to 500, which lies within 256
    // to 512 and is kept; twice that rate is cut to 512.
    const uint32_t b = w < p7 ? p7 : (w < p8 ? w : p8);
    const int64_t e = std::llabs(static_cast<int64_t>(mean) - rate);
    const int64_t bandwidthMove = std::llabs(static_cast<int64_t>(b) - static_cast<int64_t>(lastBandwidth));

    // Returning here leaves lastEvaluation alone, so the next probe with a delay is evaluated
    // without waiting another interval.
    if (a <= m_p[2] && bandwidthMove <= m_p[4] && e <= m_p[3]) return decision;
    const int32_t amount = a >= m_p[2] ? a : 0;
    // The divisor for g: after a new rate it equals rate and g is b, otherwise b is scaled by rate
    // / 66.
    uint32_t f = kMinimumRate;
    if (amount > 0 || e > m_p[3]) {
        const uint32_t r = mean >= 67 ? mean : kMinimumRate;
        decision.sendRate = true;
        decision.rate = static_cast<int32_t>(r);
        decision.amount = amount;
        rate = static_cast<int32_t>(r);
        f = r;
    }
    const uint32_t g = b * static_cast<uint32_t>(rate) / f;
    uint32_t m = static_cast<uint32_t>(rate) * g / 1000;
    if (m < p7) m = p7;
    decision.sendLimits = true;
    decision.bandwidth = g;
    decision.burst = m;
    lastEvaluation = now;
    // Remembered until credit arrives, so the next evaluation subtracts it from t and does not ask
    // for the same delay again.
    pendingAmount = clampToInt32(static_cast<int64_t>(pendingAmount) + amount);
    lastBandwidth = g;
    return decision;
}
