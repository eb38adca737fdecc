#pragma once

#include <cstddef>
#include <cstdint>

// One-character UTF-8 steps shared by the narrow/wide conversions and
// UTF8String. Only well-formed UTF-8 (RFC 3629) is accepted: no overlong
// forms, no surrogates, nothing above U+10FFFF.
namespace utf8 {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

// Decodes the character at s (avail bytes readable). Answers its byte count
// (1 to 4) and stores the code point, or 0 for an invalid or cut sequence.
inline size_t decode(const unsigned char* s, size_t avail, uint32_t& out) {
    if (avail == 0) return 0;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (avail < n) return 0;
    if (s[1] < lo || s[1] > hi) return 0;
    uint32_t c = b0 & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[k] & 0x3F);
    }
    out = c;
    return n;
}

inline bool isEncodable(uint32_t c) { return c <= kMaxCodePoint && (c < 0xD800 || c > 0xDFFF); }

// Bytes encode() writes for c (c must be at most U+10FFFF).
inline size_t encodedSize(uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes c (at most U+10FFFF) and answers the bytes written.
inline size_t encode(uint32_t c, unsigned char* out) {
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace utf8
