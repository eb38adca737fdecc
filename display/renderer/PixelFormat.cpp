/*
 * Converts colours between channel layouts by looking up masks and shifts in one table.
 * convertPixel takes a pixel apart into 8-bit channels and hands them to colourToPixel, which
 * packs them for the target layout, so host colours and converted pixels share the same packing
 * rules.
 */
#include "renderer/PixelFormat.h"

namespace {

struct FormatRow {
    uint32_t code;
    PixelFormat::Channels ch;
};

const FormatRow kFormats[] = {
    {PixelFormat::kABGR, {0x000000FF, 0x0000FF00, 0x00FF0000, 0, 8, 16, 32, 0xFF000000}},
    {PixelFormat::kBGRA, {0x00FF0000, 0x0000FF00, 0x000000FF, 16, 8, 0, 32, 0xFF000000}},
    {PixelFormat::kRGBA, {0xFF000000, 0x00FF0000, 0x0000FF00, 24, 16, 8, 32, 0x000000FF}},
    {PixelFormat::kL555, {0x7C00, 0x03E0, 0x001F, 10, 5, 0, 16, 0x8000}},
    {PixelFormat::k5551, {0xF800, 0x07C0, 0x003E, 11, 6, 1, 16, 0x0001}},
};

const PixelFormat::Channels* find(uint32_t format) {
    for (const FormatRow& row : kFormats) {
        if (row.code == format) return &row.ch;
    }
    return nullptr;
}

// 8 bits to 5: 255 must land on 31, small values on 0.
uint32_t reduce(uint32_t v) { return v <= 6 ? 0 : ((v + 1) >> 3) - 1; }

}  // namespace

uint32_t PixelFormat::bitsPerPixel(uint32_t format) { return (format == kL555 || format == k5551) ? 16 : 32; }

uint32_t PixelFormat::alphaMask(uint32_t format) {
    const Channels* ch = find(format);
    return ch ? ch->alphaMask : 0x000000FF;
}

void PixelFormat::channels(uint32_t format, Channels& out) {
    if (const Channels* ch = find(format)) out = *ch;
}

uint32_t PixelFormat::colourToPixel(uint32_t colour, uint32_t format) {
    // The host colour already has this channel order, so only the top byte is replaced by full
    // alpha.
    if (format == kABGR) return (colour & 0x00FFFFFF) | 0xFF000000;
    Channels ch;
    // An unknown format leaves all masks at zero, and the result is then 0, without alpha.
    channels(format, ch);
    uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    if (ch.bitsPerPixel == 16) {
        r = reduce(r);
        g = reduce(g);
        b = reduce(b);
    }
    return ((r << ch.redShift) & ch.redMask) | ((g << ch.greenShift) & ch.greenMask) |
           ((b << ch.blueShift) & ch.blueMask) | ch.alphaMask;
}

uint32_t PixelFormat::convertPixel(uint32_t pixel, uint32_t from, uint32_t to) {
    if (from == to) return pixel | alphaMask(to);
    Channels ch;
    channels(from, ch);
    uint32_t r = (pixel & ch.redMask) >> ch.redShift;
    uint32_t g = (pixel & ch.greenMask) >> ch.greenShift;
    uint32_t b = (pixel & ch.blueMask) >> ch.blueShift;
    if (ch.bitsPerPixel == 16) {
        // Brings 5-bit channels to the 8-bit scale colourToPixel expects: 31 becomes 248, not 255.
        r = r * 8;
        g = g * 8;
        b = b * 8;
    }
    return colourToPixel(r | (g << 8) | (b << 16), to);
}
