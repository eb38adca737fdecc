#pragma once

#include <cstdint>

// Converts the rows of one pixel transfer into 32-bit surface pixels (red in
// the low byte, alpha 0xFF). Nothing is read past the transferred bytes and
// nothing written outside the width × height pixels.
class PixelTransferDecoder {
public:
    struct Target {
        uint32_t* pixels;
        int64_t width;
        int64_t height;
    };
    struct Palette {
        const uint32_t* entries;  // null: every index takes colour 0
        uint64_t count;
    };

    // Raw rows of 1, 4, 8, 16, 24 or 32 bits; bottomUp writes the first row last.
    static void raw(const Target& t, bool bottomUp, int32_t bitsPerPixel, const Palette& palette,
                    const uint8_t* bytes, uint64_t count);
    static void rle8(const Target& t, const Palette& palette, const uint8_t* bytes, uint64_t count);
    static void rle4(const Target& t, const Palette& palette, const uint8_t* bytes, uint64_t count);
    // Bytes of one source row of raw pixels.
    static int64_t rawRowBytes(int64_t width, int32_t bitsPerPixel);
};
