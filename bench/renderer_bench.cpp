// The software renderer against its baselines in the same run, on a 1920 x 1080
// region:
// - a 0xCC0020 surface copy against memcpy of the same rows;
// - a solid fillRectangle against std::fill_n of the same 32-bit words;
// - a 32-bit raw pixel transfer (B, G, R, x to R, G, B, A) against memcpy of its bytes;
// - LZW decoding of a screen-like image against zlib's inflate of the same image,
//   both counted in output bytes per second;
// - RLE8 decoding of the same image (as palette indexes) against memcpy of the
//   decoded pixels.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "renderer/LzwDecoder.h"
#include "renderer/PixelTransferDecoder.h"
#include "renderer/gfxGraphicsRIP.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

// Runs each renderer operation beside a plain memory or zlib operation on the same amount of
// output. The codec benchmarks draw on one synthetic desktop, built once as palette indexes and
// expanded once to 32-bit rows; the encoders here turn it into the LZW and RLE8 streams that the
// decoders are timed on. Copy and fill share their surfaces with their baselines, so memory
// placement is the same for both sides. Encoding and image building happen before the timed loops.
constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

// Linear congruential step modulo 2^32 that updates the caller's seed. Starting from a fixed seed,
// it gives the same desktop in every run, which keeps compression ratios comparable.
uint32_t nextRandom(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// A desktop as palette indexes: flat background, windows with borders and title
// bars, lines of glyph-like text and a gradient area.
const std::vector<uint8_t>& screenIndexes() {
    static const std::vector<uint8_t> px = [] {
        std::vector<uint8_t> p(kPixels, 1);
        uint32_t seed = 7;
        // Clips at the right and bottom edges only, so x0 and y0 must not be negative.
        auto fill = [&](int x0, int y0, int w, int h, uint8_t c) {
            for (int y = y0; y < y0 + h && y < kHeight; ++y)
                for (int x = x0; x < x0 + w && x < kWidth; ++x) p[size_t(y) * kWidth + x] = c;
        };
        for (int win = 0; win < 12; ++win) {
            int x0 = int(nextRandom(seed) % (kWidth - 300)), y0 = int(nextRandom(seed) % (kHeight - 300));
            // Windows are 250 to 749 wide and 200 to 799 high, while their corners lie at x below
            // 1620 and y below 780. They may therefore run past the screen edge, and the loops
            // that draw them have to clip.
            int w = 250 + int(nextRandom(seed) % 500), h = 200 + int(nextRandom(seed) % 600);
            fill(x0, y0, w, h, 2);
            // Painting inset by one pixel leaves a one-pixel border of index 2; the next fill puts
            // a 22-row title bar over the top of the interior.
            fill(x0 + 1, y0 + 1, w - 2, h - 2, 3);
            fill(x0 + 1, y0 + 1, w - 2, 22, 4);
            // Windows 0, 3, 6 and 9 get a diagonal gradient with indexes 16 to 143. Neighbouring
            // pixels in a row always differ there, which makes it the worst case for run-length
            // coding.
            if (win % 3 == 0) {
                for (int y = y0 + 30; y < y0 + h - 4 && y < kHeight; ++y)
                    for (int x = x0 + 4; x < x0 + w / 2 && x < kWidth; ++x)
                        p[size_t(y) * kWidth + x] = uint8_t(16 + ((x + y) & 0x7F));
                continue;
            }
            // Text lines are 16 rows apart and glyphs 11 rows high. The limits on line and x keep
            // a whole glyph, at most 8 pixels wide, inside the screen, so the pixel writes below
            // need no clipping.
            for (int line = y0 + 30; line + 12 < y0 + h && line + 12 < kHeight; line += 16) {
                int x = x0 + 6;
                while (x < x0 + w - 12 && x < kWidth - 12) {
                    uint32_t glyph = nextRandom(seed);
                    // One random number sets the width, 5 to 8, the choice of a blank (multiples
                    // of 7) and the pixel pattern. In the pattern, gy * 3 + gx reaches 37, and the
                    // remainder by 29 keeps the shift below 32.
                    int gw = 5 + int(glyph % 4);
                    if (glyph % 7 != 0) {
                        for (int gy = 0; gy < 11; ++gy)
                            for (int gx = 0; gx < gw; ++gx)
                                if ((glyph >> ((gy * 3 + gx) % 29)) & 1)
                                    p[size_t(line + gy) * kWidth + x + gx] = 5;
                    }
                    x += gw + 1;
                }
            }
        }
        return p;
    }();
    return px;
}

// The top byte of the 24-bit value is the one screenBgrx() stores first: index 1 is 0xA56E3A and
// becomes the bytes A5 6E 3A 00. Index 16 gives 0x302010. From index 86 on the product exceeds 24
// bits and the mask cuts it, so 143 gives 0xAE1E8F.
uint32_t paletteColour(uint8_t i) {
    static const uint32_t fixed[6] = {0, 0xA56E3A, 0x808080, 0xFFFFFF, 0x994E1F, 0x101010};
    return i < 6 ? fixed[i] : (uint32_t(i) * 0x030201) & 0xFFFFFF;
}

// The same desktop as raw 32-bit rows: B, G, R, x.
const std::vector<uint8_t>& screenBgrx() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kPixels * 4);
        const auto& idx = screenIndexes();
        for (size_t i = 0; i < kPixels; ++i) {
            uint32_t c = paletteColour(idx[i]);
            b[4 * i] = uint8_t(c >> 16);
            b[4 * i + 1] = uint8_t(c >> 8);
            b[4 * i + 2] = uint8_t(c);
            b[4 * i + 3] = 0;
        }
        return b;
    }();
    return bytes;
}

// LZW as the decoder reads it: 9-bit codes after a reset, 256 before a code
// that needs one more bit, 257 when the dictionary is full, 258 at the end.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out;
    uint64_t bits = 0;
    int nbits = 0, width = 9;
    // Packs codes with the lowest bit first. At most 7 bits stay behind between calls, so a code
    // of up to 12 bits always fits. For the single input byte 65, the 9-bit codes 65 and 258 come
    // out as 0x41 0x04 0x02, the last byte being the padded remainder.
    auto put = [&](uint32_t code) {
        bits |= uint64_t(code) << nbits;
        nbits += width;
        while (nbits >= 8) {
            out.push_back(uint8_t(bits));
            bits >>= 8;
            nbits -= 8;
        }
    };
    auto emit = [&](uint32_t code) {
        // The widening code itself is sent at the old width. Code 511 still fits in 9 bits; 512 is
        // sent as 256 in 9 bits, then 512 in 10. The loop covers a code that needs more than one
        // step, and since codes stay below 4096 the width ends at 12.
        while (code >= (1u << width)) {
            put(256);
            ++width;
        }
        put(code);
    };
    // child[code * 256 + byte] is the code for that string extended by the byte. Zero can mean
    // "none" because new codes start at 259, after the 256 byte values and three control codes.
    std::vector<uint16_t> child(size_t{4096} * 256, 0);
    int nextFree = 259;
    // The code of the longest match so far, or -1 before the first byte, so empty input yields
    // just the end code.
    int32_t w = -1;
    for (uint8_t c : in) {
        if (w < 0) {
            w = c;
            continue;
        }
        uint16_t& next = child[size_t(w) * 256 + c];
        if (next) {
            w = next;
            continue;
        }
        // The match cannot grow, so its code goes out, the extended string gets the next code, and
        // matching restarts at c. Four bytes of 65 become 65, 259, 65, 258: the second byte
        // defines 259 as the pair, and bytes two and three then match it.
        emit(uint32_t(w));
        if (nextFree < 4096) {
            next = uint16_t(nextFree++);
        } else {
            // The reset code has to go out at the current width, before width returns to 9.
            // Clearing child along with nextFree matters: a leftover entry would emit a code the
            // decoder has forgotten. The byte c is not lost, as it starts the next match.
            put(257);
            width = 9;
            nextFree = 259;
            std::fill(child.begin(), child.end(), 0);
        }
        w = c;
    }
    if (w >= 0) emit(uint32_t(w));
    put(258);
    if (nbits > 0) out.push_back(uint8_t(bits));
    return out;
}

// RLE8, bottom row first: encoded runs of up to 255, an end of row after each row.
std::vector<uint8_t> rle8Encode(const std::vector<uint8_t>& idx) {
    std::vector<uint8_t> out;
    // Rows are emitted from the last to the first, which is the order RLE8 expects.
    for (int y = kHeight - 1; y >= 0; --y) {
        const uint8_t* row = idx.data() + size_t(y) * kWidth;
        int x = 0;
        while (x < kWidth) {
            // The count is one byte and zero introduces an escape, so runs are 1 to 255 long. A
            // flat row of 1920 pixels becomes seven runs of 255 and one of 135, 16 bytes before
            // the end-of-row pair.
            int n = 1;
            while (x + n < kWidth && n < 255 && row[x + n] == row[x]) ++n;
            out.push_back(uint8_t(n));
            out.push_back(row[x]);
            x += n;
        }
        out.push_back(0);
        out.push_back(0);
    }
    // The pair 0, 1 ends the bitmap, following the end-of-row pair of the top row.
    out.push_back(0);
    out.push_back(1);
    return out;
}

std::unique_ptr<gfxSurfaceRIP> filledSurface(uint32_t fill) {
    std::unique_ptr<gfxSurfaceRIP> s(new gfxSurfaceRIP());
    s->createSurface(kWidth, kHeight, 32);
    // Fills all pixels as one block, which relies on rows lying back to back with no padding.
    std::fill_n(static_cast<uint32_t*>(s->getPixels(nullptr, nullptr)), kPixels, fill);
    return s;
}

// One pair of surfaces for the copy and its baseline: where two arrays lie
// relative to each other changes memcpy's speed by up to a factor of two.
struct SurfacePair {
    std::unique_ptr<gfxSurfaceRIP> src = filledSurface(0xFF123456), dst = filledSurface(0);
};
SurfacePair& copyPair() {
    static SurfacePair pair;
    return pair;
}

void BM_CopySurface(benchmark::State& state) {
    gfxSurfaceRIP* src = copyPair().src.get();
    gfxGraphicsRIP gc;
    gc.setTarget(copyPair().dst.get());
    for (auto _ : state) {
        gc.drawSurface(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, src, 0, nullptr, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_CopySurface)->Unit(benchmark::kMicrosecond);

void BM_CopyMemcpyRows(benchmark::State& state) {
    auto* src = static_cast<uint32_t*>(copyPair().src->getPixels(nullptr, nullptr));
    auto* dst = static_cast<uint32_t*>(copyPair().dst->getPixels(nullptr, nullptr));
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(dst + size_t(y) * kWidth, src + size_t(y) * kWidth, kWidth * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_CopyMemcpyRows)->Unit(benchmark::kMicrosecond);

// Shared by the fill and its baseline, so both write to the same memory.
gfxSurfaceRIP& fillTarget() {
    static std::unique_ptr<gfxSurfaceRIP> target = filledSurface(0);
    return *target;
}

void BM_FillRectangle(benchmark::State& state) {
    gfxGraphicsRIP gc;
    gc.setTarget(&fillTarget());
    gc.setForegroundColor(0x123456);
    for (auto _ : state) {
        gc.fillRectangle(0, 0, kWidth - 1, kHeight - 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_FillRectangle)->Unit(benchmark::kMicrosecond);

void BM_FillStdFillN(benchmark::State& state) {
    auto* dst = static_cast<uint32_t*>(fillTarget().getPixels(nullptr, nullptr));
    for (auto _ : state) {
        // This is the colour 0x123456 given to setForegroundColor in BM_FillRectangle, with its
        // three bytes reversed and 0xFF on top.
        std::fill_n(dst, kPixels, 0xFF563412u);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_FillStdFillN)->Unit(benchmark::kMicrosecond);

void BM_RawTransfer32(benchmark::State& state) {
    const auto& bytes = screenBgrx();
    for (auto _ : state) {
        // A new surface per iteration, so creating and destroying it is part of the measured time,
        // while the memcpy baseline reuses one buffer.
        gfxSurfaceRIP s;
        s.createDefinedSurface(kWidth, -kHeight, uint32_t(bytes.size()), 32, 0, nullptr, bytes.data());
        benchmark::DoNotOptimize(s.getPixels(nullptr, nullptr));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_RawTransfer32)->Unit(benchmark::kMicrosecond);

void BM_RawTransferMemcpy(benchmark::State& state) {
    const auto& bytes = screenBgrx();
    std::vector<uint8_t> dst(bytes.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_RawTransferMemcpy)->Unit(benchmark::kMicrosecond);

void BM_LzwDecode(benchmark::State& state) {
    const auto& raw = screenBgrx();
    static const std::vector<uint8_t> encoded = lzwEncode(raw);
    std::vector<uint8_t> out(raw.size());
    LzwDecoder decoder;
    for (auto _ : state) {
        // The length is checked on every pass; the full comparison with the input waits until
        // after the loop, where it costs no measured time.
        if (!decoder.decode(encoded.data(), int64_t(encoded.size()), out.data(), out.size()) ||
            decoder.written() != raw.size()) {
            state.SkipWithError("LZW round trip failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    if (out != raw) state.SkipWithError("LZW output differs");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
    state.counters["ratio"] = double(raw.size()) / double(encoded.size());
}
BENCHMARK(BM_LzwDecode)->Unit(benchmark::kMicrosecond);

void BM_ZlibInflate(benchmark::State& state) {
    const auto& raw = screenBgrx();
    static const std::vector<uint8_t> compressed = [&] {
        uLongf n = compressBound(uLong(raw.size()));
        std::vector<uint8_t> c(n);
        if (compress2(c.data(), &n, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
            throw std::runtime_error("compress2");
        c.resize(n);
        return c;
    }();
    std::vector<uint8_t> out(raw.size());
    for (auto _ : state) {
        // n is both input and output: uncompress reads the buffer's capacity from it and
        // overwrites it with the decoded length, so it is set anew each time.
        uLongf n = uLongf(out.size());
        if (uncompress(out.data(), &n, compressed.data(), uLong(compressed.size())) != Z_OK ||
            n != raw.size()) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
    state.counters["ratio"] = double(raw.size()) / double(compressed.size());
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMicrosecond);

void BM_Rle8Decode(benchmark::State& state) {
    static const std::vector<uint8_t> encoded = rle8Encode(screenIndexes());
    std::vector<uint32_t> palette(256);
    // All 256 entries are filled, so any index byte in the stream has a colour.
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = paletteColour(uint8_t(i));
    std::vector<uint32_t> pixels(kPixels);
    const PixelTransferDecoder::Target target{pixels.data(), kWidth, kHeight};
    const PixelTransferDecoder::Palette pal{palette.data(), 256};
    for (auto _ : state) {
        PixelTransferDecoder::rle8(target, pal, encoded.data(), encoded.size());
        benchmark::ClobberMemory();
    }
    // Counts decoded 32-bit pixels, not the encoded bytes read, to match the memcpy baseline.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_Rle8Decode)->Unit(benchmark::kMicrosecond);

void BM_Rle8Memcpy(benchmark::State& state) {
    std::vector<uint32_t> decoded(kPixels, 0xFF101010), dst(kPixels);
    for (auto _ : state) {
        std::memcpy(dst.data(), decoded.data(), kPixels * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPixels * 4));
}
BENCHMARK(BM_Rle8Memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
