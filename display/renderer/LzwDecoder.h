#pragma once

#include <cstddef>
#include <cstdint>

// Decoder of the LZW compression of raw pixel rows: codes least significant bit
// first, 9 bits wide after a reset, widened only when the encoder sends 256.
class LzwDecoder {
public:
    static constexpr int kEntries = 4096;

    LzwDecoder();
    // True when the stream ends with an end code (or runs out of input, which
    // keeps what was decoded); false for missing arguments, an impossible code,
    // a widening beyond 16 bits or output that would pass outSize.
    bool decode(const uint8_t* input, int64_t count, uint8_t* output, size_t outSize);
    // Bytes written by the last decode.
    size_t written() const { return written_; }

private:
    void reset();

    // Every entry's string was once written to the output as a whole: it is
    // kept as that position and length, so a string is one copy of earlier
    // output instead of a walk along prefix codes.
    uint32_t start_[kEntries];
    uint32_t length_[kEntries];
    int nextFree_ = 259;
    int width_ = 9;
    bool first_ = true;
    size_t written_ = 0;
};
