#pragma once

#include <cstdint>

// The one size rule for every pixel array the renderer makes from host values:
// sides from 1 to 32767 (the scaling arithmetic needs them below 32768) and at
// most 256 MiB of 32-bit pixels.
class RenderLimits {
public:
    static constexpr int64_t kMaxSide = 32767;
    static constexpr uint64_t kMaxPixelBytes = 256ull << 20;

    // |v| without overflow for any 32-bit value.
    static int64_t absolute(int64_t v) { return v < 0 ? -v : v; }
    // True when a width × height image of 32-bit pixels obeys the rule.
    static bool imageFits(int64_t width, int64_t height) {
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
        return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u <= kMaxPixelBytes;
    }
};
