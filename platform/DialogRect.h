#pragma once

#include <cstdint>

// A control's frame in points of its window's content area, with the origin at
// the lower left (y grows upwards). The kit turns it into SDL's top-left
// pixels in one place, DialogWindow::toPixels.
struct DialogRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// An RGBA colour of the kit.
struct DialogColor {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
};
