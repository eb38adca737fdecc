/*
 * Turns transfer bytes into surface pixels in three ways: raw walks padded rows, while rle8 and
 * rle4 follow two-byte commands from the last row of the target upwards. Indexed pixels get their
 * colour through lookup, direct ones by reordering their channels. Target rows lie back to back,
 * so pixel (x, y) is at y * width + x. Short input is not reported to the caller: pixels it does
 * not reach keep the values they had.
 */
#include "renderer/PixelTransferDecoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kAlpha = 0xFF000000;

// An index beyond the palette gives opaque black instead of a read past the entries; the top byte
// of an entry is dropped in favour of full alpha.
inline uint32_t lookup(const PixelTransferDecoder::Palette& p, uint32_t index) {
    return ((p.entries && index < p.count) ? (p.entries[index] & 0x00FFFFFF) : 0) | kAlpha;
}

// A run in 16-byte stores: a plain loop is not widened at every optimisation level.
void fillRun(uint32_t* d, int64_t n, uint32_t v) {
    typedef uint32_t Quad __attribute__((vector_size(16)));
    const Quad q = {v, v, v, v};
    int64_t i = 0;
    // A run can start at any pixel, so the address may not be a multiple of 16; memcpy allows that
    // where a direct vector store might not.
    for (; i + 4 <= n; i += 4) std::memcpy(d + i, &q, sizeof q);
    for (; i < n; ++i) d[i] = v;
}

// B, G, R, x to R, G, B, A, four pixels a step (little-endian words).
void bgrxRow(const uint8_t* src, uint32_t* dst, int64_t n) {
    typedef uint32_t Quad __attribute__((vector_size(16)));
    int64_t x = 0;
    for (; x + 4 <= n; x += 4) {
        Quad v;
        std::memcpy(&v, src + 4 * x, sizeof v);
        // Bytes 11 22 33 44 (hex) load as 0x44332211 and become 0xFF112233: red 0x33 moves to the
        // low byte, green stays, and the fourth byte is replaced by alpha.
        const Quad out = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | kAlpha;
        std::memcpy(dst + x, &out, sizeof out);
    }
    for (; x < n; ++x) {
        const uint8_t* p = src + 4 * x;
        dst[x] = p[2] | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16) | kAlpha;
    }
}

}  // namespace

// Rows are padded to a multiple of 4 bytes: at width 5, 24-bit pixels need 15 bytes and take 16,
// 4-bit pixels need 3 and take 4. The 0 for an unsupported depth makes raw return before it
// writes.
int64_t PixelTransferDecoder::rawRowBytes(int64_t w, int32_t bits) {
    switch (bits) {
        case 1:
            return ((w + 31) >> 5) * 4;
        case 4:
            return ((w + 7) >> 3) * 4;
        case 8:
            return (w + 3) & ~int64_t(3);
        case 16:
            return (2 * w + 2) & ~int64_t(3);
        case 24:
            return (3 * w + 3) & ~int64_t(3);
        case 32:
            return 4 * w;
        default:
            return 0;
    }
}

void PixelTransferDecoder::raw(const Target& t, bool bottomUp, int32_t bits, const Palette& palette,
                               const uint8_t* bytes, uint64_t count) {
    const int64_t rowBytes = rawRowBytes(t.width, bits);
    if (!bytes || rowBytes <= 0 || t.width < 1 || t.height < 1) return;
    // One-bit rows use this fixed black and white pair; the caller's palette is not consulted.
    static const uint32_t kMono[2] = {0x00000000, 0x00FFFFFF};
    const Palette mono{kMono, 2};
    for (int64_t i = 0; i < t.height; ++i) {
        const uint64_t rowStart = static_cast<uint64_t>(i) * static_cast<uint64_t>(rowBytes);
        if (rowStart >= count) return;  // the rest stays as created
        const uint8_t* src = bytes + rowStart;
        const uint64_t avail = count - rowStart;
        // With bottomUp and height 3, source rows 0, 1, 2 go to target rows 2, 1, 0.
        uint32_t* dst = t.pixels + (bottomUp ? t.height - 1 - i : i) * t.width;
        int64_t w = t.width;
        switch (bits) {
            case 1: {
                // Limits the row to the pixels the remaining bytes can fill. Capping avail before
                // the cast keeps a huge count from turning negative or overflowing in the
                // multiplication; the other depths do the same.
                int64_t n =
                    std::min<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(avail, 1u << 30)) * 8);
                // The leftmost pixel is the highest bit: x = 0 reads bit 7 of the first byte, x =
                // 9 reads bit 6 of the second.
                for (int64_t x = 0; x < n; ++x) dst[x] = lookup(mono, (src[x >> 3] >> (7 - (x & 7))) & 1);
                break;
            }
            case 4: {
                int64_t n =
                    std::min<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(avail, 1u << 30)) * 2);
                for (int64_t x = 0; x < n; ++x) {
                    // The high half of each byte is the left pixel of the two.
                    uint8_t b = src[x >> 1];
                    dst[x] = lookup(palette, (x & 1) ? (b & 0x0F) : (b >> 4));
                }
                break;
            }
            case 8: {
                int64_t n = std::min<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(avail, 1u << 30)));
                for (int64_t x = 0; x < n; ++x) dst[x] = lookup(palette, src[x]);
                break;
            }
            case 16: {
                int64_t n =
                    std::min<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(avail, 1u << 30)) / 2);
                for (int64_t x = 0; x < n; ++x) {
                    uint32_t v = src[2 * x] | (uint32_t(src[2 * x + 1]) << 8);
                    // Five bits a channel with blue lowest; bit 15 is ignored. 0x7C00 gives red 31
                    // * 8 = 248 and the pixel 0xFF0000F8.
                    uint32_t b = (v & 0x1F) * 8, g = ((v >> 5) & 0x1F) * 8, r = ((v >> 10) & 0x1F) * 8;
                    dst[x] = r | (g << 8) | (b << 16) | kAlpha;
                }
                break;
            }
            case 24: {
                int64_t n =
                    std::min<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(avail, 1u << 30)) / 3);
                for (int64_t x = 0; x < n; ++x) {
                    const uint8_t* p = src + 3 * x;
                    dst[x] = p[2] | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16) | kAlpha;
                }
                break;
            }
            case 32: {
                int64_t n =
                    std::min<int64_t>(w, static_cast<int64_t>(std::min<uint64_t>(avail, 1u << 30)) / 4);
                bgrxRow(src, dst, n);
                break;
            }
            default:
                return;
        }
    }
}

// Each command is a pair of bytes. A nonzero first byte repeats the second as an index; after a
// zero, 0 ends the row, 1 ends the image, 2 moves the position, and 3 or more announces that many
// literal indexes. A lone last byte is ignored.
void PixelTransferDecoder::rle8(const Target& t, const Palette& palette, const uint8_t* s, uint64_t n) {
    if (!s || t.height < 1 || t.width < 1) return;
    const int64_t total = t.width * t.height;
    int64_t x = 0, y = t.height - 1;
    uint64_t pos = 0;
    while (pos + 1 < n) {
        const uint8_t a = s[pos], b = s[pos + 1];
        pos += 2;
        if (a > 0) {
            // A run goes on into the following pixels of the array (the start
            // of the row below), never past its end.
            const int64_t start = y * t.width + x;
            // In a 10 × 2 target, a run of 5 from x = 8, y = 1 starts at 18 and is cut at 20, so
            // two pixels are written.
            const int64_t lo = std::max<int64_t>(start, 0), hi = std::min<int64_t>(start + a, total);
            if (lo < hi) fillRun(t.pixels + lo, hi - lo, lookup(palette, b));
            // x advances by the full run and is not wrapped at the row's end; the end-of-row
            // command sets it back to 0.
            x += a;
        } else if (b == 0) {
            x = 0;
            --y;
        } else if (b == 1) {
            return;
        } else if (b == 2) {
            if (pos + 1 >= n) return;
            x += s[pos];
            // Rows are filled upwards, so a vertical move lowers y.
            y -= s[pos + 1];
            pos += 2;
        } else {
            for (int i = 0; i < b && pos + i < n; ++i, ++x) {
                int64_t idx = y * t.width + x;
                if (idx >= 0 && idx < total) t.pixels[idx] = lookup(palette, s[pos + i]);
            }
            // Literal runs are padded to an even length, so 3 indexes take 4 bytes. Without the
            // skip the padding would be read as the next command.
            pos += b + (b & 1);
        }
        // Leaving through the top ends the decoding, so y is a valid row whenever a command
        // starts.
        if (y < 0) return;
    }
}

// Uses the same commands as rle8, but counts are in pixels of 4 bits, two to a byte, and long runs
// wrap to another row.
void PixelTransferDecoder::rle4(const Target& t, const Palette& palette, const uint8_t* s, uint64_t n) {
    if (!s || t.height < 1 || t.width < 1) return;
    int64_t x = 0, y = t.height - 1;
    // A run that passes the last column goes on at column 0 of the row above
    // (of the top row itself once it is reached).
    auto put = [&](uint32_t value) {
        // The wrap waits for the next pixel. At width 4, a run of 4 leaves x at 4 and y unchanged,
        // so an end-of-row command after it moves up one row, not two.
        if (x >= t.width) {
            x = 0;
            if (y > 0) --y;
        }
        if (x >= 0 && y >= 0 && y < t.height) t.pixels[y * t.width + x] = value;
        ++x;
    };
    uint64_t pos = 0;
    while (pos + 1 < n) {
        const uint8_t a = s[pos], b = s[pos + 1];
        pos += 2;
        if (a > 0) {
            // The two halves alternate, high half first: count 5 with byte 0x12 writes indexes 1,
            // 2, 1, 2, 1.
            const uint32_t hi = lookup(palette, b >> 4), lo = lookup(palette, b & 0x0F);
            for (int i = 0; i < a; ++i) put((i & 1) ? lo : hi);
        } else if (b == 0) {
            x = 0;
            --y;
        } else if (b == 1) {
            return;
        } else if (b == 2) {
            if (pos + 1 >= n) return;
            x += s[pos];
            y -= s[pos + 1];
            pos += 2;
        } else {
            // Two indexes share a byte, rounded up, and the bytes are then padded to an even
            // number: 5 indexes use 3 bytes and advance pos by 4.
            const uint64_t runBytes = (b + 1u) / 2;
            for (int i = 0; i < b; ++i) {
                uint64_t at = pos + i / 2;
                if (at >= n) break;
                put(lookup(palette, (i & 1) ? (s[at] & 0x0F) : (s[at] >> 4)));
            }
            pos += runBytes + (runBytes & 1);
        }
        if (y < 0) return;
    }
}
