/*
 * Packs 32-bit integers into fewer bytes when the value is small. The signed form marks
 * continuation in the high bit of the leading bytes, while the unsigned form puts the length in
 * the top two bits of the first byte.
 */
#pragma once

#include <cstdint>

// The compact integer forms of the wire (1, 2, 4 or 5 bytes), written into
// room for at least five; each answers the number of bytes stored.

inline int32_t encodeCompactInt(int32_t v, uint8_t* bytes) {
    // Unsigned, so the shifts below work on the plain two's complement bits: -1 is stored as 7F,
    // 300 as 82 2C.
    const uint32_t u = static_cast<uint32_t>(v);
    if (v >= -64 && v <= 63) {
        bytes[0] = static_cast<uint8_t>(u & 0x7F);
        return 1;
    }
    if (v >= -8192 && v <= 8191) {
        bytes[0] = static_cast<uint8_t>(0x80 | ((u >> 7) & 0x7F));
        bytes[1] = static_cast<uint8_t>(u & 0x7F);
        return 2;
    }
    if (v >= -(1 << 28) && v <= (1 << 28) - 1) {
        bytes[0] = static_cast<uint8_t>(0x80 | ((u >> 22) & 0x7F));
        bytes[1] = static_cast<uint8_t>(0x80 | ((u >> 15) & 0x7F));
        bytes[2] = static_cast<uint8_t>((u >> 8) & 0x7F);
        // The last byte carries eight bits, giving 7 + 7 + 7 + 8 = 29 bits, hence the range of 28
        // bits plus sign.
        bytes[3] = static_cast<uint8_t>(u & 0xFF);
        return 4;
    }
    bytes[0] = static_cast<uint8_t>(0x80 | ((u >> 25) & 0x7F));
    bytes[1] = static_cast<uint8_t>(0x80 | ((u >> 18) & 0x7F));
    // The high bit set here tells this form from the four-byte one.
    bytes[2] = static_cast<uint8_t>(0x80 | ((u >> 11) & 0x7F));
    bytes[3] = static_cast<uint8_t>((u >> 3) & 0xFF);
    bytes[4] = static_cast<uint8_t>(u & 0x07);
    return 5;
}

inline int32_t encodeCompactUnsigned(uint32_t v, uint8_t* bytes) {
    if (v <= 63) {
        bytes[0] = static_cast<uint8_t>(v);
        return 1;
    }
    if (v <= 0x3FFF) {
        // Tag 01 and 14 value bits: 300 becomes 41 2C.
        bytes[0] = static_cast<uint8_t>(0x40 | (v >> 8));
        bytes[1] = static_cast<uint8_t>(v);
        return 2;
    }
    if (v < 0x40000000u) {
        bytes[0] = static_cast<uint8_t>(0x80 | (v >> 24));
        bytes[1] = static_cast<uint8_t>(v >> 16);
        bytes[2] = static_cast<uint8_t>(v >> 8);
        bytes[3] = static_cast<uint8_t>(v);
        return 4;
    }
    bytes[0] = 0xC0;
    bytes[1] = static_cast<uint8_t>(v >> 24);
    bytes[2] = static_cast<uint8_t>(v >> 16);
    bytes[3] = static_cast<uint8_t>(v >> 8);
    bytes[4] = static_cast<uint8_t>(v);
    return 5;
}
