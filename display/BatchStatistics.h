#pragma once

#include <cstdint>

// The timing record of one session's request batches: the host's clock
// offset, the lag the client last reported and the byte and request rates of
// the last five measured batches. It decides when a batch report is due.
class BatchStatistics {
public:
    struct Sample {
        int64_t bytes = 0;
        int64_t requests = 0;
        int64_t milliseconds = 0;
    };
    // What the start of a batch decided about its lag.
    struct BatchStart {
        uint64_t t1 = 0;
        uint32_t bytesAtStart = 0;
        int64_t lag = 0;
        bool lagFlagged = false;
    };
    struct Report {
        int64_t lag = 0;
        int64_t bytesPerSecond = 0;
        int64_t requestsPerSecond = 0;
        bool stale = false;
    };

    static constexpr int kRingSize = 5;

    // The host's report parameters (request -11), each taken unsigned.
    void setParameters(uint32_t lagThreshold, uint32_t byteRateTolerance, uint32_t requestRateTolerance,
                       uint32_t reportsPerWindow);
    // Steps at the batch start: the host's stamp h read between t0 and t1, the
    // acknowledged lag x and the resynchronise flag y.
    BatchStart begin(uint32_t hostStamp, uint64_t t1, uint32_t bytesRead, int32_t acknowledgedLag,
                     int32_t resynchronise);
    // Steps at the batch end, after requests nested requests and bytesRead in
    // all; true with the report filled when one is to be sent.
    bool end(const BatchStart& start, uint64_t now, uint32_t bytesRead, int64_t requests, Report& report);

    int64_t lagThreshold = 4294967295LL;
    int64_t byteRateTolerance = 4294967295LL;
    int64_t requestRateTolerance = 4294967295LL;
    uint64_t reportsPerWindow = 0;
    int64_t clockOffset = 0;
    bool synchronised = false;
    int64_t lastLag = 0;
    int64_t lastBytesPerSecond = 0;
    int64_t lastRequestsPerSecond = 0;
    bool stale = false;
    int64_t reportedLag = 0;
    uint64_t windowStart = 0;
    uint64_t reportsInWindow = 1;
    uint64_t lastBatchEnd = 0;
    uint64_t lastSynchronisation = 0;
    Sample ring[kRingSize];
    uint64_t ringIndex = 0;

private:
    void synchronise(uint32_t hostStamp, uint64_t t1);
};
