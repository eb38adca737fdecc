// The host's image records and the desktop's BMP files, as arbitrary bytes of
// any length: decoding must never read outside the input nor allocate more
// than the image limit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BmpImageCodec.h"
#include "clipboard/ClipboardConversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<uint8_t> record(data, data + size);
    std::optional<ClipboardPixels> pixels = decodeClipboardImage(record.data(), record.size());
    if (pixels) {
        if (pixels->rgbx.size() != static_cast<size_t>(pixels->width * pixels->height * 4)) __builtin_trap();
        std::vector<uint8_t> again = encodeClipboardImage(*pixels);
        if (again.size() < kClipboardImageHeaderSize) __builtin_trap();
    }
    std::optional<ClipboardPixels> file = BmpImageCodec::decode(record.data(), record.size());
    if (file && file->rgbx.size() != static_cast<size_t>(file->width * file->height * 4)) __builtin_trap();
    stripCarriageReturns(record.data(), record.size());
    stripUnicodeCarriageReturns(record.data(), record.size());
    addUnicodeCarriageReturns(record.data(), record.size());
    return 0;
}
