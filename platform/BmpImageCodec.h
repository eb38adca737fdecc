#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "clipboard/ClipboardConversions.h"

// BMP files for the desktop clipboard's "image/bmp" target.
namespace BmpImageCodec {

// Top-down R, G, B, unused pixels as a 24-bit bottom-up file; empty on failure.
std::vector<uint8_t> encode(const ClipboardPixels& pixels);
// An uncompressed or bit-field BMP (1, 4, 8, 16, 24 or 32 bits) as top-down
// pixels with 255 in every fourth byte; none when the file does not hold what
// its headers say or its image is larger than the clipboard's limit.
std::optional<ClipboardPixels> decode(const uint8_t* data, size_t length);

}  // namespace BmpImageCodec
