#pragma once

#include <cstdint>

// The transparent window over the session's display bounds that shows an
// inverting frame in a seamless session. Destroying it closes it.
class RenderOverlay {
public:
    virtual ~RenderOverlay() = default;
    // The frame in overlay coordinates, counted upwards from its lower edge.
    virtual void showOverlayFrame(int64_t x, int64_t y, int64_t width, int64_t height) = 0;
};
