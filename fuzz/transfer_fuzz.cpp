// Pixel transfers of every depth and encoding over arbitrary bytes and sizes,
// and the LZW decoder into output buffers of arbitrary size. The first bytes
// choose the transfer's values; the rest are its pixel bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/LzwDecoder.h"
#include "renderer/PaletteRecord.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

const int32_t kDepths[8] = {1, 4, 8, 16, 24, 32, -56, 0};
const int32_t kEncodings[8] = {0, 1, 2, 4, 4, 3, -1, 0x7FFFFFFF};
// Sizes the size rule must refuse before allocating.
const int32_t kExtremes[4] = {INT32_MIN, 32768, 65536, -32768};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const uint8_t flags = data[0];
    int32_t width = 1 + (((data[1] << 8) | data[2]) & 0x3FF);
    int32_t height = 1 + (((data[3] << 8) | data[4]) & 0x3FF);
    if (flags & 0x80) height = -height;
    if ((flags & 0x60) == 0x60) width = kExtremes[data[5] & 3];
    if ((flags & 0x60) == 0x40) height = kExtremes[(data[5] >> 2) & 3];
    const int32_t bits = kDepths[flags & 7];
    const int32_t encoding = kEncodings[(data[5] >> 4) & 7];
    const uint32_t paletteSize = (flags & 0x08) ? 256 + (data[5] & 0x0F) * 16 : (data[5] & 0x0F) * 20;

    PaletteRecord palette;
    std::vector<uint32_t> colours(paletteSize);
    for (uint32_t i = 0; i < paletteSize; ++i) colours[i] = i * 0x010203;
    palette.setEntries(paletteSize, colours.data(), 0);

    // A private copy, so that any read past the transfer is caught.
    std::vector<uint8_t> bytes(data + 6, data + size);
    gfxSurfaceRIP surface;
    surface.createDefinedSurface(width, height, static_cast<uint32_t>(bytes.size()), bits, encoding,
                                 (flags & 0x10) ? &palette : nullptr, bytes.empty() ? nullptr : bytes.data());
    uint32_t format = 0;
    int64_t pitch = 0;
    if (auto* p = static_cast<uint32_t*>(surface.getPixels(&format, &pitch))) {
        volatile uint32_t sink = p[static_cast<size_t>(surface.getWidth()) * surface.getHeight() - 1];
        (void)sink;
    }

    std::vector<uint8_t> out(data[1] | ((data[2] & 0x0F) << 8));
    LzwDecoder decoder;
    decoder.decode(bytes.data(), static_cast<int64_t>(bytes.size()), out.empty() ? nullptr : out.data(),
                   out.size());
    return 0;
}
