/*
 * Allocates and releases the white 32-bit pixel buffer of a backing store; a refused size and a
 * failed allocation both come back as the same empty result.
 */
#include "SurfacePixels.h"

#include <cstring>
#include <new>

#include "SessionDisplayState.h"

SurfacePixels allocateSurfacePixels(int64_t width, int64_t height) {
    SurfacePixels out;
    if (!SessionDisplayState::isBackingStoreSizeAllowed(width, height)) return out;
    // Four bytes per pixel: a width of 100 gives a pitch of 400.
    const int64_t pitch = (width * 4) & 0x1FFFFFFC;
    const int64_t length = pitch * height;
    out.pixels.reset(new (std::nothrow) uint32_t[static_cast<size_t>(length / 4)]);
    if (!out.pixels) return SurfacePixels();
    std::memset(out.pixels.get(), 0xFF, static_cast<size_t>(length));
    out.pitch = pitch;
    out.length = length;
    return out;
}

void freeSurfacePixels(SurfacePixels& pixels) { pixels = SurfacePixels(); }
