#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "clipboard/ClipboardConversions.h"

// PNG files for the desktop clipboard's "image/png" target.
namespace PngImageCodec {

// Top-down R, G, B, unused pixels as an 8-bit RGB file; empty on failure.
std::vector<uint8_t> encode(const ClipboardPixels& pixels);
// Any PNG as top-down pixels with 255 in every fourth byte; none when the file
// is broken or its image larger than the clipboard's limit.
std::optional<ClipboardPixels> decode(const uint8_t* data, size_t length);

}  // namespace PngImageCodec
