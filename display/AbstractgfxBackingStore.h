#pragma once

#include <cstdint>

// The session's desktop-sized image behind every window: made once per
// session display state and sized by it, presented at the end of a batch.
class AbstractgfxBackingStore {
public:
    virtual ~AbstractgfxBackingStore();
    // (Re)allocates width x height pixels; answers true.
    virtual bool create(int32_t width, int32_t height, int32_t sessionId, bool allocate) = 0;
    virtual bool hasPixels() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
    // Puts the changed pixels on screen.
    virtual void present() = 0;
};
