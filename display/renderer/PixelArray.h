#pragma once

#include <cstdint>

// A pixel array as the raster engine sees it: address, format, row pitch in
// bytes and the size it may be drawn and read within.
struct PixelArray {
    uint32_t* pixels = nullptr;
    uint32_t format = 0;
    int64_t pitch = 0;
    int64_t width = 0;
    int64_t height = 0;
};
