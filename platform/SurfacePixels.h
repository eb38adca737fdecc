#pragma once

#include <cstdint>
#include <memory>

// The pixels of a backing store: pitch x height bytes, white at first.
struct SurfacePixels {
    std::unique_ptr<uint32_t[]> pixels;
    int64_t pitch = 0;
    int64_t length = 0;  // bytes
};

// Null pixels for a size outside the store limit (each side 1 to 16384, at
// most 256 MiB).
SurfacePixels allocateSurfacePixels(int64_t width, int64_t height);
void freeSurfacePixels(SurfacePixels& pixels);
