#include "renderer/LzwDecoder.h"

#include <cstring>

LzwDecoder::LzwDecoder() { reset(); }

void LzwDecoder::reset() {
    nextFree_ = 259;
    width_ = 9;
    first_ = true;
}

bool LzwDecoder::decode(const uint8_t* input, int64_t count, uint8_t* output, size_t outSize) {
    written_ = 0;
    if (count < 1 || !input || !output) return false;
    reset();
    if (outSize > UINT32_MAX) outSize = UINT32_MAX;  // positions are kept in 32 bits
    const size_t total = static_cast<size_t>(count);
    size_t inPos = 0;
    uint64_t bits = 0;
    int bitCount = 0;
    size_t out = 0;
    size_t prevStart = 0, prevLength = 0;
    bool ok = false;
    for (;;) {
        while (bitCount < width_ && inPos < total) {
            bits |= static_cast<uint64_t>(input[inPos++]) << bitCount;
            bitCount += 8;
        }
        if (bitCount < width_) {
            ok = true;  // input ran out without an end code: keep what was decoded
            break;
        }
        const uint32_t code = static_cast<uint32_t>(bits & ((1u << width_) - 1));
        bits >>= width_;
        bitCount -= width_;

        if (code == 256) {
            if (width_ >= 16) break;  // codes never pass 16 bits
            ++width_;
            continue;
        }
        if (code == 257) {
            reset();
            continue;
        }
        if (code == 258 || code == 0xFFFF) {
            ok = true;
            break;
        }
        if (first_) {
            if (out >= outSize) break;
            output[out] = static_cast<uint8_t>(code & 0xFF);
            prevStart = out;
            prevLength = 1;
            ++out;
            first_ = false;
            continue;
        }
        size_t strStart, strLength;
        if (code < 256) {
            // Single bytes are not kept as positions: write them directly.
            if (out >= outSize) break;
            output[out] = static_cast<uint8_t>(code);
            strStart = out;
            strLength = 1;
        } else if (static_cast<int>(code) < nextFree_) {
            strStart = start_[code];
            strLength = length_[code];
            if (strLength > outSize - out) break;
            std::memcpy(output + out, output + strStart, strLength);
        } else if (static_cast<int>(code) == nextFree_ && nextFree_ < kEntries) {
            // The previous string followed by its own first byte: a forward copy
            // that reads the byte it has just written.
            strLength = prevLength + 1;
            if (strLength > outSize - out) break;
            for (size_t i = 0; i < strLength; ++i) output[out + i] = output[prevStart + i];
        } else {
            break;  // above the next free code, or beyond a full dictionary
        }
        if (nextFree_ < kEntries) {
            // The new entry is the previous string and this string's first byte,
            // which sit next to each other in the output.
            start_[nextFree_] = static_cast<uint32_t>(prevStart);
            length_[nextFree_] = static_cast<uint32_t>(prevLength + 1);
            ++nextFree_;
        }
        prevStart = out;
        prevLength = strLength;
        out += strLength;
    }
    written_ = out;
    return ok;
}
