/*
 * Decides after each request batch whether the host should get a timing report. begin() compares
 * the host's stamp with the local clock and notes any new lag; its BatchStart goes to end(), which
 * measures the rates and fills the report. Both work on the same record, so the calls must
 * alternate for one session. end() leaves lastBatchEnd to the caller.
 */
#include "BatchStatistics.h"

#include "DisplayClock.h"

namespace {

int64_t distance(uint32_t hostStamp, uint64_t local) {
    const int64_t d = static_cast<int64_t>(hostStamp) - static_cast<int64_t>(local);
    return d < 0 ? -d : d;
}

// A rate per second over the ring's sums, kept within 64 bits.
int64_t perSecond(int64_t sum, int64_t ms) { return sum >= 4000001 ? (sum / ms) * 1000 : sum * 1000 / ms; }

// The tolerance is absolute: with last 1000 and tolerance 200, 1200 is no change but 1201 is. A
// rate of 0 means "not measured" and is ignored.
bool rateMoved(int64_t rate, int64_t last, int64_t tolerance) {
    return rate != 0 && rate != last && (rate < last - tolerance || rate > last + tolerance);
}

}  // namespace

// Until this is called reportsPerWindow is 0, and end() sends no report.
void BatchStatistics::setParameters(uint32_t lag, uint32_t byteRate, uint32_t requestRate, uint32_t reports) {
    lagThreshold = lag;
    byteRateTolerance = byteRate;
    requestRateTolerance = requestRate;
    reportsPerWindow = reports;
}

// Takes the present clock distance as the point of zero lag, so older lag is forgotten.
void BatchStatistics::synchronise(uint32_t hostStamp, uint64_t t1) {
    clockOffset = distance(hostStamp, t1);
    synchronised = true;
    lastSynchronisation = t1;
    reportedLag = 0;
    stale = false;
}

BatchStatistics::BatchStart BatchStatistics::begin(uint32_t hostStamp, uint64_t t1, uint32_t bytesRead,
                                                   int32_t acknowledgedLag, int32_t resynchronise) {
    BatchStart start;
    start.t1 = t1;
    start.bytesAtStart = bytesRead;
    if (resynchronise == 1) synchronised = false;
    // Lag the host has acknowledged no longer counts as outstanding; the sum does not go below 0.
    reportedLag -= acknowledgedLag;
    if (reportedLag < 0) reportedLag = 0;
    if (!synchronised) {
        synchronise(hostStamp, t1);
    } else if (DisplayClock::elapsed(t1, lastBatchEnd) >= 251) {
        // After a pause of 251 ms or more the clocks are matched again, but only within five
        // minutes of the last match. Later the record just turns stale, until the host asks with
        // the flag 1.
        if (DisplayClock::elapsed(t1, lastSynchronisation) < 300001) {
            synchronise(hostStamp, t1);
        } else {
            stale = true;
        }
    }
    const int64_t d = distance(hostStamp, t1);
    if (d >= clockOffset) {
        // Offset 1000, distance 1300 and 100 already reported leave a lag of 200.
        const int64_t lag = d - clockOffset - reportedLag;
        if (lag > lagThreshold) {
            start.lag = lag;
            start.lagFlagged = true;
        }
    }
    return start;
}

bool BatchStatistics::end(const BatchStart& start, uint64_t now, uint32_t bytesRead, int64_t requests,
                          Report& report) {
    const uint32_t ms = DisplayClock::elapsed(now, start.t1);
    int64_t bytesPerSecond = 0;
    int64_t requestsPerSecond = 0;
    // Batches of 50 ms or less are not sampled; their rates stay 0 and raise no flag.
    if (ms >= 51) {
        ringIndex = ringIndex >= kRingSize - 1 ? 0 : ringIndex + 1;
        // The unsigned difference survives a counter wrap: from 4294967290 to 10 gives 16.
        ring[ringIndex] = Sample{static_cast<int64_t>(static_cast<uint32_t>(bytesRead - start.bytesAtStart)),
                                 requests, static_cast<int64_t>(ms)};
        Sample sum;
        bool empty = false;
        for (const Sample& s : ring) {
            sum.bytes += s.bytes;
            sum.requests += s.requests;
            sum.milliseconds += s.milliseconds;
            if (s.milliseconds == 0) empty = true;
        }
        if (!empty) {
            // No sample is empty here, so the divisor is not 0. Large sums divide first: 5000000
            // over 300 ms gives 16666000.
            bytesPerSecond = perSecond(sum.bytes, sum.milliseconds);
            requestsPerSecond = perSecond(sum.requests, sum.milliseconds);
        }
    }
    const bool byteRateFlagged = rateMoved(bytesPerSecond, lastBytesPerSecond, byteRateTolerance);
    const bool requestRateFlagged = rateMoved(requestsPerSecond, lastRequestsPerSecond, requestRateTolerance);
    if (!start.lagFlagged && !byteRateFlagged && !requestRateFlagged && !stale) return false;
    if (DisplayClock::elapsed(now, windowStart) > 1000) {
        reportsInWindow = 0;
        windowStart = now;
    }
    // Returns before the last rates are updated, so the change still counts at the next batch.
    if (reportsInWindow >= reportsPerWindow) return false;
    const int64_t lag = start.lagFlagged ? start.lag : 0;
    lastLag = lag;
    // Moves only on a report, so slow drift adds up until it passes the tolerance.
    if (requestRateFlagged) lastRequestsPerSecond = requestsPerSecond;
    if (byteRateFlagged) lastBytesPerSecond = bytesPerSecond;
    ++reportsInWindow;
    // Keeps begin() from reporting the same lag again before it is acknowledged.
    reportedLag += lag;
    report.lag = lag;
    report.bytesPerSecond = lastBytesPerSecond;
    report.requestsPerSecond = lastRequestsPerSecond;
    report.stale = stale;
    return true;
}
