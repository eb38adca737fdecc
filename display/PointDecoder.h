#pragma once

#include <cstdint>

#include "DisplayTypes.h"

class CS_Channel;
class PointHistory;

// One (dx, dy) entry of a point-code delta table.
struct PointDelta {
    int16_t dx;
    int16_t dy;
};

// Fills the three delta tables once, at program load.
class TqgPairArrayInitializer {
public:
    TqgPairArrayInitializer();
    virtual ~TqgPairArrayInitializer();
};

// Decodes the display protocol's point codes: small absolute points in two to
// four bytes, a recent point plus a table delta in two bytes, an exact repeat
// in one byte, or an escape followed by two compact integers.
class PointDecoder {
public:
    static constexpr int kEscape = -1;
    static constexpr int kTableSize = 1024;

    // Bytes of the code that starts with b0 (1 to 4), or kEscape.
    static int codeLength(uint8_t b0);
    // Decodes a complete non-escape code against the history; every form but
    // the repeat pushes its point.
    static DisplayPoint decode(const uint8_t* code, PointHistory& history);
    // Table 0 (two-dimensional), 1 (horizontal) or 2 (vertical), entry k (0..1023).
    static PointDelta tableEntry(int table, int k);
};

// One code against the history (the first history for a single point).
DisplayPoint readPoint(CS_Channel& channel, PointHistory& history);
// The second code of a pair, against the second history.
DisplayPoint readSecondPoint(CS_Channel& channel, PointHistory& history);
// Two codes; the second point is made absolute by adding the first (its
// history keeps the relative value). (left, top, right, bottom) = (x1, y1, x2, y2).
DisplayRect readPointPair(CS_Channel& channel, PointHistory& first, PointHistory& second);
// Consumes one code without decoding it (requests without a session).
void skipPoint(CS_Channel& channel);
