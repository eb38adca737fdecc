// Stream classes against their baselines in the same run:
// - compact integers through DataOutputStream/DataInputStream over byte-array streams,
//   against a plain loop that copies the same encoded bytes value by value;
// - DeflaterOutputStream/InflaterInputStream over 8 MiB of screen-like pixels, against
//   zlib called directly with the same level, buffer size and sync-flush points.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "DeflaterOutputStream.h"
#include "InflaterInputStream.h"

namespace {

constexpr int kValues = 1 << 20;

// Advances the caller's seed in place and answers the new state. Unsigned arithmetic wraps modulo
// 2^32, so a fixed starting seed gives the same sequence on any run.
uint32_t nextRandom(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// A mix of the four encoded sizes, weighted towards small values as in request headers.
const std::vector<int32_t>& mixedValues() {
    // Built once, on the first call, and then shared by reference. The write and read benchmarks
    // therefore work on identical values, and the read benchmark can compare its result with them.
    static const std::vector<int32_t> values = [] {
        std::vector<int32_t> v(kValues);
        uint32_t seed = 42;
        for (auto& x : v) {
            uint32_t r = nextRandom(seed);
            int32_t s = static_cast<int32_t>(nextRandom(seed));
            switch (r % 10) {
                case 0:
                case 1:
                case 2:
                case 3:
                case 4:
                    // The remainder takes the sign of s, so x lies in -63..63; s = -130, for
                    // example, gives -2.
                    x = s % 64;
                    break;  // 1 byte
                case 5:
                case 6:
                case 7:
                    x = s % 8192;
                    break;  // 2 bytes
                case 8:
                    x = s % (1 << 28);
                    break;  // mostly 4 bytes
                default:
                    x = s | 0x40000000;
                    break;  // 5 bytes
            }
        }
        return v;
    }();
    return values;
}

// The encoded values back to back, and beside them the size of each one. The lengths add up to
// bytes.size(), which the plain-copy loops rely on because they have no other bound.
struct Encoded {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> lengths;
};

const Encoded& encodedValues() {
    static const Encoded e = [] {
        Encoded r;
        // Five bytes is the longest encoding, so the size passed is 5 * 1,048,576 = 5,242,880
        // bytes.
        ByteArrayOutputStream sink(kValues * 5);
        DataOutputStream out(&sink);
        for (int32_t v : mixedValues()) {
            // The encoded length is taken from how far the sink grows: a size going from 10 to 12
            // records a 2. This holds only while writeCompactInt has put its bytes into the sink
            // by the time it returns.
            int32_t before = sink.size();
            out.writeCompactInt(v);
            r.lengths.push_back(static_cast<uint8_t>(sink.size() - before));
        }
        // Copied out because the sink is destroyed when the lambda returns.
        r.bytes.assign(sink.getBuffer(), sink.getBuffer() + sink.size());
        return r;
    }();
    return e;
}

void BM_CompactWrite_DataOutputStream(benchmark::State& state) {
    const auto& values = mixedValues();
    ByteArrayOutputStream sink(kValues * 5);
    for (auto _ : state) {
        // The sink outlives the passes so that creating it is not timed. The reset keeps the
        // output of one pass from piling up behind that of the previous one.
        sink.reset();
        DataOutputStream out(&sink);
        for (int32_t v : values) out.writeCompactInt(v);
        benchmark::DoNotOptimize(sink.getBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    // Counts encoded bytes, not four bytes per integer, so the rate can be set against the plain
    // copy. The call comes after the loop, which keeps a first-time build of the encoded data out
    // of the timing.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encodedValues().bytes.size()));
}
BENCHMARK(BM_CompactWrite_DataOutputStream)->Unit(benchmark::kMillisecond);

// The same bytes appended value by value, without encoding or stream layers.
void BM_CompactWrite_PlainCopy(benchmark::State& state) {
    const auto& e = encodedValues();
    std::vector<uint8_t> dst(e.bytes.size());
    for (auto _ : state) {
        const uint8_t* src = e.bytes.data();
        uint8_t* d = dst.data();
        // Both pointers move by the value's own length, so lengths 1, 2, 5 copy from offsets 0, 1
        // and 3 and end at 8. A single memcpy of the whole array would lose the per-value step
        // that the stream version also has to make.
        for (uint8_t n : e.lengths) {
            for (uint8_t i = 0; i < n; ++i) d[i] = src[i];
            src += n;
            d += n;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(e.bytes.size()));
}
BENCHMARK(BM_CompactWrite_PlainCopy)->Unit(benchmark::kMillisecond);

void BM_CompactRead_DataInputStream(benchmark::State& state) {
    const auto& e = encodedValues();
    std::vector<int32_t> dst(kValues);
    for (auto _ : state) {
        // New streams on each pass make reading start again at the first byte. Their set-up is
        // timed, but it is spread over 1,048,576 reads.
        ByteArrayInputStream base(e.bytes.data(), static_cast<int32_t>(e.bytes.size()));
        DataInputStream in(&base);
        for (int i = 0; i < kValues; ++i) dst[i] = in.readCompactInt();
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    // Checked after the loop so that the comparison is not timed; it sees the values decoded by
    // the last pass.
    if (dst != mixedValues()) state.SkipWithError("decoded values differ");
    state.SetItemsProcessed(state.iterations() * kValues);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(e.bytes.size()));
}
BENCHMARK(BM_CompactRead_DataInputStream)->Unit(benchmark::kMillisecond);

// The same bytes taken out value by value, without decoding or stream layers.
void BM_CompactRead_PlainCopy(benchmark::State& state) {
    const auto& e = encodedValues();
    std::vector<uint8_t> dst(e.bytes.size());
    for (auto _ : state) {
        const uint8_t* src = e.bytes.data();
        uint8_t* d = dst.data();
        for (uint8_t n : e.lengths) {
            for (uint8_t i = 0; i < n; ++i) d[i] = src[i];
            src += n;
            d += n;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kValues);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(e.bytes.size()));
}
BENCHMARK(BM_CompactRead_PlainCopy)->Unit(benchmark::kMillisecond);

// ---- compression ----

constexpr int kWidth = 1024;
constexpr int kHeight = 2048;
// The size_t operand comes first so that the whole product is computed in size_t: 1024 * 2048 * 4
// = 8,388,608.
constexpr size_t kScreenBytes = size_t{kWidth} * kHeight * 4;  // 8 MiB of 32-bit pixels
constexpr int32_t kBufferSize = 32768;                         // the transport's buffer size
// Must divide kScreenBytes exactly, because both deflate loops pass a full piece at every offset
// without clipping the last: 8,388,608 / 16,384 = 512 pieces. One piece is four rows of pixels.
constexpr size_t kFlushEvery = 16384;                          // a flush after each "request"
constexpr int kLevel = Z_DEFAULT_COMPRESSION;

// A desktop: flat background, windows with title bars and borders, lines of glyph-like
// runs of text colour on white, and a gradient image area.
const std::vector<uint8_t>& screen() {
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint32_t> px(size_t{kWidth} * kHeight, 0xFF3A6EA5u);
        uint32_t seed = 7;
        // Clips at the right and bottom edges only, so x0 and y0 must not be negative.
        auto fill = [&](int x0, int y0, int w, int h, uint32_t c) {
            for (int y = y0; y < y0 + h && y < kHeight; ++y)
                for (int x = x0; x < x0 + w && x < kWidth; ++x)
                    px[size_t{static_cast<unsigned>(y)} * kWidth + x] = c;
        };
        for (int win = 0; win < 12; ++win) {
            // Drawn in separate statements, which fixes the order of the random numbers and so the
            // picture. A window can reach past the edge: x0 is at most 723 and w at most 749,
            // against a width of 1024.
            int x0 = static_cast<int>(nextRandom(seed) % (kWidth - 300));
            int y0 = static_cast<int>(nextRandom(seed) % (kHeight - 300));
            int w = 250 + static_cast<int>(nextRandom(seed) % 500);
            int h = 200 + static_cast<int>(nextRandom(seed) % 600);
            // The order of painting matters: white goes one pixel inside the grey and leaves it as
            // a border, then the title bar covers the top 22 white rows. Later windows paint over
            // earlier ones.
            fill(x0, y0, w, h, 0xFF808080u);
            fill(x0 + 1, y0 + 1, w - 2, h - 2, 0xFFFFFFFFu);
            fill(x0 + 1, y0 + 1, w - 2, 22, 0xFF1F4E99u);
            if (win % 3 == 0) {
                // Windows 0, 3, 6 and 9 get a gradient in their left half instead of text. Each
                // channel wraps at 256: x = 100, y = 50 gives red 300 & 255 = 44, green 100 and
                // blue 150, so 0xFF2C6496.
                for (int y = y0 + 30; y < y0 + h - 4 && y < kHeight; ++y)
                    for (int x = x0 + 4; x < x0 + w / 2 && x < kWidth; ++x)
                        px[size_t{static_cast<unsigned>(y)} * kWidth + x] =
                            0xFF000000u | static_cast<uint32_t>((x * 3) & 0xFF) << 16 |
                            static_cast<uint32_t>((y * 2) & 0xFF) << 8 | ((x + y) & 0xFF);
                continue;
            }
            // Glyphs are 11 rows high on a 16-row pitch, which leaves five rows between lines. The
            // bounds on line and x keep a whole glyph inside the picture, so the pixel loops below
            // need no clipping.
            for (int line = y0 + 30; line + 12 < y0 + h && line + 12 < kHeight; line += 16) {
                int x = x0 + 6;
                while (x < x0 + w - 12 && x < kWidth - 12) {
                    // One random number settles the width (5 to 8 pixels), whether this is a
                    // blank, and the pixel pattern.
                    uint32_t glyph = nextRandom(seed);
                    int gw = 5 + static_cast<int>(glyph % 4);
                    if (glyph % 7 == 0) {  // a blank between words
                        x += gw;
                        continue;
                    }
                    // The bit index stays in 0..28, a valid shift for 32 bits. Each row starts
                    // three bits further on: row 10, column 7 uses bit 37 % 29 = 8.
                    for (int gy = 0; gy < 11; ++gy)
                        for (int gx = 0; gx < gw; ++gx)
                            if ((glyph >> ((gy * 3 + gx) % 29)) & 1)
                                px[size_t{static_cast<unsigned>(line + gy)} * kWidth + x + gx] = 0xFF101010u;
                    x += gw + 1;
                }
            }
        }
        std::vector<uint8_t> bytes(kScreenBytes);
        std::memcpy(bytes.data(), px.data(), kScreenBytes);
        return bytes;
    }();
    return pixels;
}

void BM_Deflate_DeflaterOutputStream(benchmark::State& state) {
    const auto& data = screen();
    ByteArrayOutputStream sink(static_cast<int32_t>(kScreenBytes));
    for (auto _ : state) {
        sink.reset();
        // A new Deflater per pass starts a new compressed stream and puts its set-up in the
        // timing, just as zlibDeflate runs deflateInit on each call.
        DeflaterOutputStream out(&sink, new Deflater(kLevel), kBufferSize);
        for (size_t off = 0; off < data.size(); off += kFlushEvery) {
            out.write(data.data(), static_cast<int32_t>(off), static_cast<int32_t>(kFlushEvery));
            out.flush();
        }
        benchmark::DoNotOptimize(sink.getBuffer());
    }
    // The sink was reset at the start of the last pass, so this is the compressed size of one
    // screen over its raw size; lower is better.
    state.counters["ratio"] = static_cast<double>(sink.size()) / static_cast<double>(kScreenBytes);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kScreenBytes));
}
BENCHMARK(BM_Deflate_DeflaterOutputStream)->Unit(benchmark::kMillisecond);

// Deflates with the same settings and flush points; answers the compressed stream.
size_t zlibDeflate(const std::vector<uint8_t>& data, std::vector<uint8_t>& dst) {
    // Zeroing leaves the allocator fields null, which makes zlib use its default ones.
    z_stream s{};
    if (deflateInit(&s, kLevel) != Z_OK) throw std::runtime_error("deflateInit");
    std::vector<uint8_t> buf(kBufferSize);
    size_t used = 0;
    for (size_t off = 0; off < data.size(); off += kFlushEvery) {
        s.next_in = const_cast<Bytef*>(data.data() + off);
        s.avail_in = static_cast<uInt>(kFlushEvery);
        // A completely filled buffer means that output may still be pending, so deflate runs again
        // with the same flush before new input is set. A call that leaves room ends the piece.
        do {
            s.next_out = buf.data();
            s.avail_out = kBufferSize;
            deflate(&s, Z_SYNC_FLUSH);
            size_t n = kBufferSize - s.avail_out;
            // There is no bound check here: dst must already have room for the whole compressed
            // stream. Both callers pass kScreenBytes.
            std::memcpy(dst.data() + used, buf.data(), n);
            used += n;
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    return used;
}

void BM_Deflate_RawZlib(benchmark::State& state) {
    const auto& data = screen();
    std::vector<uint8_t> dst(kScreenBytes);
    size_t used = 0;
    for (auto _ : state) {
        used = zlibDeflate(data, dst);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["ratio"] = static_cast<double>(used) / static_cast<double>(kScreenBytes);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kScreenBytes));
}
BENCHMARK(BM_Deflate_RawZlib)->Unit(benchmark::kMillisecond);

const std::vector<uint8_t>& compressedScreen() {
    static const std::vector<uint8_t> c = [] {
        std::vector<uint8_t> dst(kScreenBytes);
        // The argument is evaluated first, so zlibDeflate writes into the full-size vector and
        // resize then cuts it to the bytes used.
        dst.resize(zlibDeflate(screen(), dst));
        return dst;
    }();
    return c;
}

void BM_Inflate_InflaterInputStream(benchmark::State& state) {
    const auto& packed = compressedScreen();
    std::vector<uint8_t> dst(kScreenBytes);
    for (auto _ : state) {
        ByteArrayInputStream base(packed.data(), static_cast<int32_t>(packed.size()));
        InflaterInputStream in(&base, new Inflater(), kBufferSize);
        // Serves as both the byte count and the write offset of the next read. The loop stops once
        // dst is full or a read answers zero or less.
        size_t got = 0;
        // Reads of a channel's 4096-byte buffer.
        for (int32_t n; got < dst.size() && (n = in.read(dst.data(), static_cast<int32_t>(got), 4096)) > 0;) {
            got += static_cast<size_t>(n);
        }
        if (got != kScreenBytes) state.SkipWithError("short inflate");
        benchmark::DoNotOptimize(dst.data());
    }
    if (dst != screen()) state.SkipWithError("inflated bytes differ");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kScreenBytes));
}
BENCHMARK(BM_Inflate_InflaterInputStream)->Unit(benchmark::kMillisecond);

// Inflates with input fed in buffer-size pieces and output produced in buffer-size windows.
void BM_Inflate_RawZlib(benchmark::State& state) {
    const auto& packed = compressedScreen();
    std::vector<uint8_t> dst(kScreenBytes);
    for (auto _ : state) {
        // The zeroed avail_in also makes the first turn of the loop below load input.
        z_stream s{};
        inflateInit(&s);
        size_t in = 0;
        size_t out = 0;
        while (out < dst.size()) {
            // Refilled only when zlib has used up the previous piece; until then next_in already
            // points at the rest. With nothing left to load the loop ends, and the size check
            // reports the shortfall.
            if (s.avail_in == 0) {
                size_t n = std::min<size_t>(kBufferSize, packed.size() - in);
                if (n == 0) break;
                s.next_in = const_cast<Bytef*>(packed.data() + in);
                s.avail_in = static_cast<uInt>(n);
                in += n;
            }
            s.next_out = dst.data() + out;
            // The last window is cut to what is left of dst, so inflate cannot write past its end.
            s.avail_out = static_cast<uInt>(std::min<size_t>(kBufferSize, dst.size() - out));
            int ret = inflate(&s, Z_SYNC_FLUSH);
            out = static_cast<size_t>(s.next_out - dst.data());
            // Z_BUF_ERROR only says that no progress was possible with the current buffers, and
            // the next turn supplies more. Other results, the end of the stream among them, leave
            // the loop.
            if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        }
        inflateEnd(&s);
        if (out != kScreenBytes) state.SkipWithError("short inflate");
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kScreenBytes));
}
BENCHMARK(BM_Inflate_RawZlib)->Unit(benchmark::kMillisecond);

}  // namespace
