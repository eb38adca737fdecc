// Glyph blocks and text runs over arbitrary bytes: the first part of the input
// is loaded as a glyph block, the rest gives the run's indexes, positions and
// bounding rectangle, drawn through a context onto a small surface and
// rasterised on its own against a visible area.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "renderer/gfxFontClientRIP.h"
#include "renderer/gfxGraphicsRIP.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    int64_t next64() {
        int64_t v = 0;
        size_t k = n < 8 ? n : 8;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    // Small values most of the time, so that positions land on the mask.
    int64_t position() {
        int64_t v = next64();
        return (v & 1) ? v >> 1 : ((v >> 1) % 80) - 8;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t blockSize = std::min<size_t>(size - 4, (data[0] << 8) | data[1]);
    const uint64_t glyphCount = data[2];
    const uint8_t mode = data[3];
    std::vector<uint8_t> block(data + 4, data + 4 + blockSize);

    gfxFontClientRIP font;
    font.createCache(mode & 0x80 ? 1024 : 16);
    font.addGlyphs(glyphCount, block.empty() ? nullptr : block.data(), block.size());

    Reader r{data + 4 + blockSize, size - 4 - blockSize};
    const size_t runLength = static_cast<size_t>(r.next64() & 15);
    std::vector<int64_t> indexes(runLength), xs(1 + (mode & 3)), ys(1 + ((mode >> 2) & 3));
    for (auto& v : indexes) v = r.next64() & ((mode & 0x40) ? 0x7FF : 0x0F);
    for (auto& v : xs) v = r.position();
    for (auto& v : ys) v = r.position();
    RenderRect bounds{r.position(), r.position(), r.position(), r.position()};
    if (mode & 0x20) bounds = {r.next64(), r.next64(), r.next64(), r.next64()};

    gfxSurfaceRIP target;
    target.createSurface(64, 48, 32);
    gfxGraphicsRIP gc;
    gc.setTarget(&target);
    gc.setBackgroundMode(mode & 0x10 ? 1 : 0);
    const RenderRect clip{r.position(), r.position(), r.position(), r.position()};
    gc.drawText(&font, runLength, indexes.data(), (mode & 0x08) ? 1 : 0, &clip, xs.size(), xs.data(),
                ys.size(), ys.data(), &bounds);

    const RenderRect visible{-3, -3, 60, 40};
    gfxFontClientRIP::Mask mask = font.rasterizeRun(runLength, indexes.data(), xs.size(), xs.data(),
                                                    ys.size(), ys.data(), &bounds, visible);
    if (mask.bytes && (mask.rect.width() > 64 || mask.rect.height() > 44)) __builtin_trap();
    return 0;
}
