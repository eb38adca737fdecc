/*
 * Turns clipboard pixels into an in-memory PNG and back through libpng, with callbacks that append
 * to a vector or read from a bounded buffer. libpng reports errors by jumping back to the setjmp
 * in encode or decode, which frees its structures and returns an empty result. Decoding normalises
 * each colour type and depth to four bytes per pixel before any row is read.
 */
#include "PngImageCodec.h"

#include <png.h>

#include <cstring>

namespace PngImageCodec {

namespace {

// A read position in memory owned by decode's caller. at never passes length, so length - at
// cannot wrap.
struct Reader {
    const uint8_t* data;
    size_t length;
    size_t at;
};

void readBytes(png_structp png, png_bytep out, png_size_t count) {
    Reader* r = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to decode's setjmp, so the copy below never runs past
    // the buffer.
    if (count > r->length - r->at) png_error(png, "short file");
    std::memcpy(out, r->data + r->at, count);
    r->at += count;
}

void writeBytes(png_structp png, png_bytep data, png_size_t count) {
    static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png))
        ->insert(static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png))->end(), data, data + count);
}

// libpng would replace a null flush function with its own, which expects a FILE, so an empty one
// is passed.
void flushNothing(png_structp) {}

}  // namespace

std::vector<uint8_t> encode(const ClipboardPixels& pixels) {
    uint64_t w = 0, h = 0;
    // The check also fills in w and h, which size the header and the rows.
    if (!isEncodableImage(pixels, w, h)) return {};
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return {};
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 at first; a later libpng error comes back here with a non-zero value. It
    // has to stand before the calls that can fail.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, &writeBytes, &flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The fourth byte of each pixel is dropped.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    // Source rows are w * 4 bytes without padding: at width 3, row 2 starts at byte 24.
    for (uint64_t y = 0; y < h; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.rgbx.data() + y * w * 4));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<ClipboardPixels> decode(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 8 || png_sig_cmp(data, 0, 8) != 0) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    // Both objects are made before the setjmp, so an error jump passes over no constructor or
    // destructor.
    ClipboardPixels out;
    Reader reader{data, length, 0};
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &reader, &readBytes);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // The header's size is checked before any pixel memory is taken. The product is formed in 64
    // bits; in 32 bits, 65536 x 65536 x 4 would wrap to 0.
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h * 4 > kMaxClipboardImageBytes) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // Everything becomes 8-bit R, G, B, A; the alpha byte is then set to 255.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Adds the fourth byte only to images that have no alpha of their own.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    // Applies the conversions requested above to info, so the row size asked for next is the
    // converted one.
    png_read_update_info(png, info);
    // The rows are written straight into out.rgbx at w * 4 bytes each, so any other row size would
    // overrun them.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    out.width = w;
    out.height = h;
    out.rgbx.assign(static_cast<size_t>(w) * h * 4, 0);
    // An interlaced file takes 7 passes over the same rows, each filling in more pixels, so the
    // buffer must be kept between them.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y)
            png_read_row(png, out.rgbx.data() + static_cast<size_t>(y) * w * 4, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    for (size_t i = 3; i < out.rgbx.size(); i += 4) out.rgbx[i] = 255;
    return out;
}

}  // namespace PngImageCodec
