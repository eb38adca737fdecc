#pragma once

#include <cstdint>

// Microseconds since the Unix epoch (seconds times 1,000,000 plus microseconds).
void GetMicrosecondTime(int64_t* out);
// Microseconds since a start taken with GetMicrosecondTime.
int64_t GetElapsedMicroseconds(int64_t start);
int64_t GetElapsedMilliseconds(int64_t start);

// Does nothing; answers 0.
int NoOperation();
