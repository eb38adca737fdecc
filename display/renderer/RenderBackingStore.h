#pragma once

#include <cstdint>

// What the renderer needs of a session's backing store: its 32-bit pixel array,
// rows top to bottom, width × 4 bytes a row.
class RenderBackingStore {
public:
    virtual ~RenderBackingStore() = default;
    virtual uint32_t* getPixels() = 0;
    virtual int32_t getWidth() = 0;
    virtual int32_t getHeight() = 0;
};
