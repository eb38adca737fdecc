#pragma once

#include <cstdint>

class AbstractgfxGraphics;
class AbstractgfxSurface;

// The context and target a thread last drew with, so that drawing again with
// the same pair skips the look-ups. Surface id 0 is the screen (null pointer).
struct SelectionCache {
    static constexpr uint64_t kNone = 0xFFFFFFFFu;

    AbstractgfxGraphics* context = nullptr;
    AbstractgfxSurface* surface = nullptr;
    uint64_t contextId = kNone;
    uint64_t surfaceId = kNone;

    void clear() { *this = SelectionCache(); }
};
