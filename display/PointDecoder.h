#pragma once

#include <cstdint>

#include "CS_Channel.h"
#include "DisplayTypes.h"
#include "PointHistory.h"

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
    static int codeLength(uint8_t b0) {
        // By the high nibble: 0-3 two bytes, 4-5 three, 6 four, 7 the escape, 8-D two, E-F one.
        static constexpr int8_t kLengths[16] = {2, 2, 2, 2, 3, 3, 4, kEscape, 2, 2, 2, 2, 2, 2, 1, 1};
        return kLengths[b0 >> 4];
    }
    // Decodes a complete non-escape code against the history; every form but
    // the repeat pushes its point.
    static DisplayPoint decode(const uint8_t* code, PointHistory& history);
    // The same with the code's bytes as values (unused ones 0), the point packed
    // into one word (x in the low half): a word passes between calls in a register.
    static uint64_t decodePacked(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, PointHistory& history);
    static uint64_t pack(int32_t x, int32_t y) {
        return static_cast<uint32_t>(x) | (static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32);
    }
    static int32_t packedX(uint64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); }
    static int32_t packedY(uint64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p >> 32)); }
    // Table 0 (two-dimensional), 1 (horizontal) or 2 (vertical), entry k (0..1023).
    static PointDelta tableEntry(int table, int k);
};

// One code, packed as PointDecoder::decodePacked answers it.
inline uint64_t readPackedPoint(CS_Channel& channel, PointHistory& history) {
    const uint8_t b0 = channel.readByte();
    const int length = PointDecoder::codeLength(b0);
    if (length == PointDecoder::kEscape) {
        const int32_t x = channel.readInt();
        const int32_t y = channel.readInt();
        history.push(x, y);
        return PointDecoder::pack(x, y);
    }
    const uint8_t b1 = length > 1 ? channel.readByte() : 0;
    const uint8_t b2 = length > 2 ? channel.readByte() : 0;
    const uint8_t b3 = length > 3 ? channel.readByte() : 0;
    return PointDecoder::decodePacked(b0, b1, b2, b3, history);
}
// One code against the history (the first history for a single point).
inline DisplayPoint readPoint(CS_Channel& channel, PointHistory& history) {
    const uint64_t p = readPackedPoint(channel, history);
    return DisplayPoint{PointDecoder::packedX(p), PointDecoder::packedY(p)};
}
// The second code of a pair, against the second history.
inline DisplayPoint readSecondPoint(CS_Channel& channel, PointHistory& history) {
    return readPoint(channel, history);
}
// Two codes; the second point is made absolute by adding the first (its
// history keeps the relative value). (left, top, right, bottom) = (x1, y1, x2, y2).
inline DisplayRect readPointPair(CS_Channel& channel, PointHistory& first, PointHistory& second) {
    const uint64_t a = readPackedPoint(channel, first);
    const uint64_t b = readPackedPoint(channel, second);
    const int64_t x1 = PointDecoder::packedX(a), y1 = PointDecoder::packedY(a);
    return DisplayRect{x1, y1, x1 + PointDecoder::packedX(b), y1 + PointDecoder::packedY(b)};
}
// Consumes one code without decoding it (requests without a session).
void skipPoint(CS_Channel& channel);
