#pragma once

#include <cstdint>
#include <memory>

// The session's glyph cache as the object tables drive it.
class AbstractgfxFontClient {
public:
    virtual ~AbstractgfxFontClient() = default;
    virtual void setSession(int32_t sessionId) = 0;
    virtual bool createCache(uint64_t count) = 0;
    // count records from a block of byteCount bytes; a record that does not fit
    // in the block ends the load.
    virtual bool addGlyphs(uint64_t count, const uint8_t* block, uint64_t byteCount) = 0;
    virtual std::unique_ptr<uint8_t[]> allocateMask(int64_t columns, int64_t rows) = 0;
    virtual int64_t getMaskPitch(int64_t width) = 0;
};
