#pragma once

#include <cstdint>

// Channel layouts of the pixel arrays the raster engine reads and writes, by
// format code (the characters of the code name the channels, most significant
// byte first).
class PixelFormat {
public:
    static constexpr uint32_t kABGR = 0x41424752;  // every software surface
    static constexpr uint32_t kBGRA = 0x42475241;
    static constexpr uint32_t kRGBA = 0x52474241;
    static constexpr uint32_t kL555 = 0x4C353535;
    static constexpr uint32_t k5551 = 0x35353531;

    struct Channels {
        uint32_t redMask = 0, greenMask = 0, blueMask = 0;
        uint32_t redShift = 0, greenShift = 0, blueShift = 0;
        uint32_t bitsPerPixel = 0;
        uint32_t alphaMask = 0;
    };

    static uint32_t bitsPerPixel(uint32_t format);
    static uint32_t alphaMask(uint32_t format);
    // Leaves out untouched for an unknown code, so callers start from zeros.
    static void channels(uint32_t format, Channels& out);

    // A host colour (red in the low byte) as a pixel of the format, alpha set.
    static uint32_t colourToPixel(uint32_t colour, uint32_t format);
    // A pixel of one format as a pixel of another, channel by channel, alpha set.
    static uint32_t convertPixel(uint32_t pixel, uint32_t from, uint32_t to);
};
