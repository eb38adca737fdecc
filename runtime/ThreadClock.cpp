/*
 * Reads the wall clock and subtracts a start from it, so a clock change in between shifts the
 * result.
 */
#include "ThreadClock.h"

#include <sys/time.h>

void GetMicrosecondTime(int64_t* out) {
    if (out == nullptr) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    *out = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t GetElapsedMicroseconds(int64_t start) {
    int64_t now;
    GetMicrosecondTime(&now);
    return now - start;
}

// The division drops fractions: 1999 microseconds give 1.
int64_t GetElapsedMilliseconds(int64_t start) { return GetElapsedMicroseconds(start) / 1000; }

int NoOperation() { return 0; }
