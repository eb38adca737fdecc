/*
 * Converts between clipboard pixels, four bytes each in red, green, blue order from the top row
 * down, and BMP file bytes. Encoding writes one fixed form: 24 bits, uncompressed, rows bottom-up.
 * Decoding takes more: palette, 16, 24 and 32-bit pixels, with or without channel masks, in either
 * row order. It checks header, sizes, palette and pixel extent against the input length before the
 * pixel loop, which therefore does no bounds checks of its own. Failure gives an empty vector from
 * encode and nullopt from decode.
 */
#include "BmpImageCodec.h"

namespace BmpImageCodec {

namespace {

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    // Finds the mask's lowest set bit and its width up to the highest: 0x03E0 gives shift 5 and
    // bits 5. A zero mask must return early, since the search for a set bit would never end
    // properly.
    explicit Channel(uint32_t m = 0) : mask(m) {
        if (mask == 0) return;
        while (((mask >> shift) & 1) == 0) ++shift;
        uint32_t rest = mask >> shift;
        while (rest != 0) {
            ++bits;
            rest >>= 1;
        }
    }
    // Narrow channels are stretched so that their maximum becomes 255: with 5 bits, 31 gives 255
    // and 16 gives 16 * 255 / 31 = 131. Wider ones keep their top 8 bits. An absent channel reads
    // as 0.
    uint8_t value(uint32_t pixel) const {
        if (bits == 0) return 0;
        const uint64_t v = (pixel & mask) >> shift;
        if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
        return static_cast<uint8_t>(v * 255 / ((1u << bits) - 1));
    }
};

}  // namespace

std::vector<uint8_t> encode(const ClipboardPixels& pixels) {
    uint64_t w = 0, h = 0;
    if (!isEncodableImage(pixels, w, h)) return {};
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
    const uint64_t rowBytes = (w * 3 + 3) & ~uint64_t{3};
    const uint64_t imageBytes = rowBytes * h;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(kFileHeader + kInfoHeader + imageBytes));
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<uint32_t>(kFileHeader + kInfoHeader + imageBytes));
    put32(out, 0);
    put32(out, kFileHeader + kInfoHeader);
    put32(out, kInfoHeader);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(h));  // positive: bottom-up rows
    put16(out, 1);
    put16(out, 24);
    put32(out, kRgb);
    put32(out, static_cast<uint32_t>(imageBytes));
    put32(out, 2835);  // 72 dots per inch
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // The last row goes out first, to match the positive height in the header. The test comes
    // before the decrement because y is unsigned and could not fall below 0 to end the loop.
    for (uint64_t y = h; y-- > 0;) {
        const uint8_t* row = pixels.rgbx.data() + y * w * 4;
        for (uint64_t x = 0; x < w; ++x) {
            out.push_back(row[x * 4 + 2]);
            out.push_back(row[x * 4 + 1]);
            out.push_back(row[x * 4]);
        }
        for (uint64_t pad = w * 3; pad < rowBytes; ++pad) out.push_back(0);
    }
    return out;
}

std::optional<ClipboardPixels> decode(const uint8_t* data, size_t length) {
    // 26 bytes hold the file header and the smallest info header, so the size field read below is
    // present.
    if (data == nullptr || length < kFileHeader + 12 || data[0] != 'B' || data[1] != 'M') return std::nullopt;
    const uint64_t pixelOffset = le32(data + 10);
    const uint64_t headerSize = le32(data + 14);
    if (headerSize > length - kFileHeader) return std::nullopt;
    const uint8_t* info = data + kFileHeader;

    int64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = kRgb, coloursUsed = 0;
    uint64_t paletteEntry = 4;
    uint64_t paletteAt = kFileHeader + headerSize;
    uint32_t masks[3] = {0, 0, 0};
    if (headerSize == 12) {
        // The oldest header: 16-bit sizes and 3-byte palette entries.
        width = le16(info + 4);
        height = le16(info + 6);
        bpp = le16(info + 10);
        paletteEntry = 3;
    } else if (headerSize >= kInfoHeader) {
        // Read as signed, because a negative height marks rows stored top-down.
        width = static_cast<int32_t>(le32(info + 4));
        height = static_cast<int32_t>(le32(info + 8));
        bpp = le16(info + 14);
        compression = le32(info + 16);
        coloursUsed = le32(info + 32);
        if (compression == kBitFields || compression == kAlphaBitFields) {
            // The masks are part of the larger headers, or follow the plain one.
            uint64_t masksAt = kFileHeader + kInfoHeader;
            if (headerSize == kInfoHeader) paletteAt += compression == kBitFields ? 12 : 16;
            // Offset 54 serves both layouts: right after a 40-byte header, or at the same place
            // inside a larger one.
            if (masksAt + 12 > length) return std::nullopt;
            for (int i = 0; i < 3; ++i) masks[i] = le32(data + masksAt + 4 * i);
        } else if (compression != kRgb) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    const bool bitFields = compression != kRgb;
    if (bitFields && bpp != 16 && bpp != 32) return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return std::nullopt;
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    const bool topDown = height < 0;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(topDown ? -height : height);
    // Both sizes fit in 31 bits, so the product stays below 2^64 and cannot wrap past the limit.
    // This also bounds the allocation of the output.
    if (w * h * 4 > kMaxClipboardImageBytes) return std::nullopt;

    std::vector<uint8_t> palette;  // B, G, R per entry, 4 bytes each
    if (bpp <= 8) {
        // A colour count of 0 means the full palette for the depth, and a larger count is cut to
        // that.
        uint64_t count = coloursUsed != 0 ? coloursUsed : (uint64_t{1} << bpp);
        if (count > (uint64_t{1} << bpp)) count = uint64_t{1} << bpp;
        if (paletteAt > length || count * paletteEntry > length - paletteAt) return std::nullopt;
        // All 256 entries exist and start black, so a pixel index beyond the stored colours still
        // reads inside the vector.
        palette.assign(static_cast<size_t>(256 * 4), 0);
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = data + paletteAt + i * paletteEntry;
            palette[i * 4] = e[0];
            palette[i * 4 + 1] = e[1];
            palette[i * 4 + 2] = e[2];
        }
    }

    // Rows are whole 32-bit units: 9 pixels of 4 bits are 36 bits, (36 + 31) / 32 = 2 units, 8
    // bytes.
    const uint64_t rowBytes = ((w * bpp + 31) / 32) * 4;
    if (pixelOffset > length || rowBytes * h > length - pixelOffset) return std::nullopt;

    Channel red, green, blue;
    if (bpp == 16 || bitFields) {
        if (bitFields) {
            red = Channel(masks[0]);
            green = Channel(masks[1]);
            blue = Channel(masks[2]);
        } else {
            // Without masks, 16-bit pixels hold 5 bits per channel and the top bit is ignored.
            red = Channel(0x7C00);
            green = Channel(0x03E0);
            blue = Channel(0x001F);
        }
    }

    ClipboardPixels out;
    out.width = width;
    out.height = static_cast<int64_t>(h);
    // The fourth byte of each pixel keeps this 255, as the loop writes only the first three.
    out.rgbx.assign(static_cast<size_t>(w * h * 4), 255);
    for (uint64_t y = 0; y < h; ++y) {
        // Bottom-up files are flipped here: with 3 rows, output row 0 comes from stored row 2.
        const uint8_t* src = data + pixelOffset + (topDown ? y : h - 1 - y) * rowBytes;
        uint8_t* dst = out.rgbx.data() + y * w * 4;
        for (uint64_t x = 0; x < w; ++x, dst += 4) {
            if (bpp <= 8) {
                const uint64_t bit = x * bpp;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x
                // = 1 by 0.
                const uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                dst[0] = palette[index * 4 + 2];
                dst[1] = palette[index * 4 + 1];
                dst[2] = palette[index * 4];
            } else if (bpp == 24 || (bpp == 32 && !bitFields)) {
                const uint8_t* p = src + x * (bpp / 8);
                dst[0] = p[2];
                dst[1] = p[1];
                dst[2] = p[0];
            } else {
                const uint32_t pixel = bpp == 16 ? le16(src + x * 2) : le32(src + x * 4);
                dst[0] = red.value(pixel);
                dst[1] = green.value(pixel);
                dst[2] = blue.value(pixel);
            }
        }
    }
    return out;
}

}  // namespace BmpImageCodec
