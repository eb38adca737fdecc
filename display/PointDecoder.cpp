/*
 * Turns the bytes of a point code into a point, reading and updating the caller's PointHistory.
 * decode unpacks a byte array and decodePacked does the work, with delta tables that a static
 * object fills at program load. skipPoint only moves the channel past a code.
 */
#include "PointDecoder.h"

#include "CS_Channel.h"
#include "PointHistory.h"

namespace {

PointDelta g_tables[3][PointDecoder::kTableSize];

// Five bits to a step of -16..-1 or 1..16 (never zero).
int16_t fiveBitStep(int v) { return static_cast<int16_t>(v < 16 ? v - 16 : v - 15); }
// Maps 0..511 to -512..-1 and 512..1023 to 1..512, leaving out a zero step.
int16_t tenBitStep(int k) { return static_cast<int16_t>(k < 512 ? k - 512 : k - 511); }

// Its constructor fills g_tables during static initialisation; a point decoded before that would
// see zero deltas.
const TqgPairArrayInitializer g_initializer;

// Adds as unsigned so that overflow wraps, since signed overflow is undefined.
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

TqgPairArrayInitializer::TqgPairArrayInitializer() {
    for (int k = 0; k < PointDecoder::kTableSize; ++k) {
        // The high five bits give dx and the low five dy: k = 0 is (-16, -16), k = 1023 is (16,
        // 16).
        g_tables[0][k] = PointDelta{fiveBitStep(k >> 5), fiveBitStep(k & 31)};
        g_tables[1][k] = PointDelta{tenBitStep(k), 0};
        g_tables[2][k] = PointDelta{0, tenBitStep(k)};
    }
}

TqgPairArrayInitializer::~TqgPairArrayInitializer() = default;

// k is masked into range but table is not, so it must be 0 to 2.
PointDelta PointDecoder::tableEntry(int table, int k) { return g_tables[table][k & (kTableSize - 1)]; }

DisplayPoint PointDecoder::decode(const uint8_t* code, PointHistory& history) {
    const int length = codeLength(code[0]);
    const uint64_t p = decodePacked(code[0], length > 1 ? code[1] : 0, length > 2 ? code[2] : 0,
                                    length > 3 ? code[3] : 0, history);
    return DisplayPoint{packedX(p), packedY(p)};
}

uint64_t PointDecoder::decodePacked(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, PointHistory& history) {
    int32_t x = 0;
    int32_t y = 0;
    if (b0 < 0x40) {
        // Seven bits for each coordinate, offset by 64: bytes 0x20 0x40 give (0, 0), and the range
        // is -64..63.
        const uint32_t v = (static_cast<uint32_t>(b0 & 0x3F) << 8) | b1;
        x = static_cast<int32_t>(v >> 7) - 64;
        y = static_cast<int32_t>(v & 0x7F) - 64;
    } else if (b0 < 0x60) {
        const uint32_t v = (static_cast<uint32_t>(b0 & 0x1F) << 16) | (static_cast<uint32_t>(b1) << 8) | b2;
        x = static_cast<int32_t>(v >> 10) - 1024;
        y = static_cast<int32_t>(v & 0x3FF) - 512;
    } else if (b0 < 0x70) {
        const uint32_t v = (static_cast<uint32_t>(b0 & 0x0F) << 24) | (static_cast<uint32_t>(b1) << 16) |
                           (static_cast<uint32_t>(b2) << 8) | b3;
        x = static_cast<int32_t>(v >> 14) - 8192;
        y = static_cast<int32_t>(v & 0x3FFF) - 8192;
    } else if (b0 >= 0x80 && b0 < 0xE0) {
        // Three bits reach only the eight newest entries. Bytes 0xA6 0x00 give entry 1, table 1
        // and k = 512: that point moved by (1, 0).
        const int entry = (b0 >> 2) & 7;
        const int table = (b0 >> 5) & 3;  // 0x80 -> 0, 0xA0 -> 1, 0xC0 -> 2
        const int k = ((b0 & 3) << 8) | b1;
        const PointDelta delta = g_tables[table][k];
        x = wrapAdd(history.entryX(entry), delta.dx);
        y = wrapAdd(history.entryY(entry), delta.dy);
    } else if (b0 >= 0xE0) {
        // A repeat returns before the push, so the history keeps its order.
        return pack(history.entryX(b0 & 15), history.entryY(b0 & 15));
    }
    history.push(x, y);
    return pack(x, y);
}

// Must consume exactly the bytes readPackedPoint would, or the rest of the stream is misread.
void skipPoint(CS_Channel& channel) {
    const uint8_t b0 = channel.readByte();
    const int length = PointDecoder::codeLength(b0);
    if (length == PointDecoder::kEscape) {
        channel.readInt();
        channel.readInt();
        return;
    }
    for (int i = 1; i < length; ++i) channel.readByte();
}
