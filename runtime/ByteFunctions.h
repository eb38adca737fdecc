#pragma once

#include <cstdint>
#include <cstring>

// Big-endian packing, comparison and fill of byte ranges, used by the cipher and
// key-exchange code. Indexes and lengths are signed 32-bit.

inline void packBigEndian32(uint32_t value, uint8_t* buffer, int32_t index) {
    uint8_t* p = buffer + index;
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

inline uint32_t unpackBigEndian32(const uint8_t* p, int32_t index) {
    p += index;
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// count values from src[srcIndex] to the bytes at dst + dstPos.
inline void packBigEndian32Array(const uint32_t* src, int32_t srcIndex, int32_t count, uint8_t* dst,
                                 int32_t dstPos) {
    for (int32_t i = 0; i < count; ++i) packBigEndian32(src[srcIndex + i], dst, dstPos + 4 * i);
}

// count values from the bytes at src + srcPos to dst[dstIndex].
inline void unpackBigEndian32Array(const uint8_t* src, int32_t srcPos, int32_t count, uint32_t* dst,
                                   int32_t dstIndex) {
    for (int32_t i = 0; i < count; ++i) dst[dstIndex + i] = unpackBigEndian32(src, srcPos + 4 * i);
}

inline void packBigEndian64(uint64_t value, uint8_t* buffer, int32_t index) {
    packBigEndian32(static_cast<uint32_t>(value >> 32), buffer, index);
    packBigEndian32(static_cast<uint32_t>(value), buffer, index + 4);
}

inline uint64_t unpackBigEndian64(const uint8_t* p, int32_t index) {
    return uint64_t{unpackBigEndian32(p, index)} << 32 | unpackBigEndian32(p, index + 4);
}

// True when the lengths are equal and every byte matches (two empty ranges are equal).
inline bool equalBytes(const uint8_t* first, int32_t firstLength, const uint8_t* second,
                       int32_t secondLength) {
    if (firstLength != secondLength) return false;
    if (firstLength <= 0) return true;
    return std::memcmp(first, second, static_cast<size_t>(firstLength)) == 0;
}

inline void fillBytes(uint8_t value, uint8_t* buffer, int32_t offset, int32_t length) {
    if (length > 0) std::memset(buffer + offset, value, static_cast<size_t>(length));
}

inline void zeroBytes(uint8_t* buffer, int32_t offset, int32_t length) {
    fillBytes(0, buffer, offset, length);
}
