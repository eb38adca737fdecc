#pragma once

#include <cstdint>
#include <memory>

// A pixel transfer the host asked the client to keep for reuse: its values as
// the request carried them and a private copy of its bytes.
struct CachedPixelData {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t byteCount = 0;
    int32_t bitsPerPixel = 0;
    int32_t encoding = 0;
    std::unique_ptr<uint8_t[]> bytes;
    uint8_t used = 0;
};
