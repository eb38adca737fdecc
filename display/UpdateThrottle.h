#pragma once

#include <cstdint>

// The update throttling of one display component: statistics of the host's
// timing probes and, about once per evaluation interval, the update rate and
// bandwidth limits that the host is asked to keep to. All stamps are the low
// 32 bits of the millisecond clock.
class UpdateThrottle {
public:
    static constexpr int kParameterCount = 12;
    static constexpr int32_t kMinimumRate = 66;

    // What one probe asks to be sent: request 50 and request 51.
    struct Decision {
        bool sendRate = false;
        int32_t rate = 0;
        int32_t amount = 0;
        bool sendLimits = false;
        uint32_t bandwidth = 0;  // g
        uint32_t burst = 0;      // m
    };

    UpdateThrottle();

    // The twelve parameters in their wire order (p3, p2, p0, p1, p5, p6, p4, p7..p11).
    void setParametersInWireOrder(const int32_t values[kParameterCount]);
    int32_t parameter(int index) const { return m_p[index]; }

    // A completed probe: its delay d, byte count n and credit c, with the
    // connection's receive rate in bits per second.
    Decision throttle(uint32_t now, int32_t delay, uint32_t bytes, int32_t credit, int64_t receiveBitRate);

    uint32_t probeStart = 0;
    uint32_t referenceStamp = 0;
    int32_t rate = kMinimumRate;  // R
    uint32_t lastBandwidth = 0;   // L
    uint32_t sampleCount = 0;
    uint32_t byteSum = 0;
    uint32_t delaySum = 0;
    int32_t pendingAmount = 0;
    uint32_t lastEvaluation = 0;

private:
    int32_t m_p[kParameterCount];
};
