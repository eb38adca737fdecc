/*
 * Converts clipboard text and images between the local forms, UTF-8 strings and top-down pixels,
 * and the host's zero-terminated text, UTF-16 units and bottom-up image records. The functions
 * keep no state, so they can be called in any order. Text is repaired rather than refused:
 * malformed sequences become U+FFFD. Images are all or nothing: decodeClipboardImage checks every
 * size from the header before it allocates or reads pixels, and encodeClipboardImage answers an
 * empty vector for an image it cannot write.
 */
#include "clipboard/ClipboardConversions.h"

#include <cstring>

namespace {

// Goes through memcpy because the byte buffer need not be aligned for 16-bit reads. The index
// counts units, not bytes, and the caller keeps it in range.
uint16_t unitAt(const uint8_t* data, size_t index) {
    uint16_t unit;
    std::memcpy(&unit, data + index * 2, 2);
    return unit;
}

void putUnit(std::vector<uint8_t>& out, uint16_t unit) {
    uint8_t bytes[2];
    std::memcpy(bytes, &unit, 2);
    out.push_back(bytes[0]);
    out.push_back(bytes[1]);
}

void putUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Overwrites bytes in place and does not grow the vector, so out must already reach at + bytes.
void putLe(std::vector<uint8_t>& out, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Both answer false on overflow. Operands are taken by value, so out may be the same variable as
// an input, as the chained size calculations need.
bool mulChecked(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool addChecked(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

uint32_t clipboardFormatIndexToWindows(int kind) {
    switch (kind) {
        case kClipboardText:
            return kFormatText;
        case kClipboardImage:
            return kFormatDib;
        case kClipboardUnicode:
            return kFormatUnicode;
        default:
            return 0;
    }
}

// The inverse of clipboardFormatIndexToWindows; a format outside the three known ones gives
// kClipboardNone.
int windowsFormatToClipboardIndex(uint32_t format) {
    switch (format) {
        case kFormatText:
            return kClipboardText;
        case kFormatDib:
            return kClipboardImage;
        case kFormatUnicode:
            return kClipboardUnicode;
        default:
            return kClipboardNone;
    }
}

std::vector<uint8_t> utf8ToUnicodeUnits(const std::string& utf8) {
    std::vector<uint8_t> out;
    out.reserve(utf8.size() * 2 + 2);
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n) {
        uint32_t cp = 0xFFFD;
        uint8_t b = s[i];
        // The lead byte tells how many continuation bytes follow; 99 marks a byte that cannot
        // start a sequence, such as a stray 0x80.
        size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 99;
        if (extra == 0) {
            cp = b;
            i += 1;
        } else if (extra == 99 || i + extra >= n) {
            i += 1;
        } else {
            // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
            // extra bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
            uint32_t v = b & (0x3F >> extra);
            bool ok = true;
            for (size_t k = 1; k <= extra; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                v = (v << 6) | (s[i + k] & 0x3F);
            }
            static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
            // Rejects overlong forms, values past U+10FFFF and encoded surrogates. C0 80 decodes
            // to 0, below the minimum 0x80, so each of its two bytes becomes its own U+FFFD.
            if (ok && v >= kMin[extra] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                i += extra + 1;
            } else {
                i += 1;
            }
        }
        // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, which splits into
        // D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            putUnit(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
            putUnit(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            putUnit(out, static_cast<uint16_t>(cp));
        }
    }
    putUnit(out, 0);
    return out;
}

std::string unicodeUnitsToUtf8(const uint8_t* data, size_t length) {
    std::string out;
    const size_t units = data != nullptr ? length / 2 : 0;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unitAt(data, i);
        if (u == 0) break;
        // A high surrogate is joined only with a low one directly after it. Otherwise it falls
        // through to U+FFFD, and the following unit is still decoded by itself.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t low = unitAt(data, i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                putUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        putUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

bool isAsciiText(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::vector<uint8_t> addCarriageReturns(const std::string& text) {
    std::vector<uint8_t> out;
    // The worst case is text made only of line feeds, where each byte becomes two, plus the
    // terminating zero.
    out.reserve(text.size() * 2 + 1);
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        // Neighbours are looked up in the input, not in out, so inserted carriage returns do not
        // affect later decisions. "a\nb" becomes a, CR, LF, b, 0, while an existing CR LF passes
        // unchanged.
        if (c == '\n' && !(i > 0 && text[i - 1] == '\r') && !(i + 1 < n && text[i + 1] == '\r'))
            out.push_back('\r');
        out.push_back(static_cast<uint8_t>(c));
    }
    out.push_back(0);
    return out;
}

// Adds no terminator of its own: a zero unit in the input is copied like any other, and an odd
// last byte is dropped.
std::vector<uint8_t> addUnicodeCarriageReturns(const uint8_t* units, size_t length) {
    std::vector<uint8_t> out;
    const size_t n = units != nullptr ? length / 2 : 0;
    out.reserve(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const uint16_t u = unitAt(units, i);
        if (u == '\n' && !(i > 0 && unitAt(units, i - 1) == '\r') &&
            !(i + 1 < n && unitAt(units, i + 1) == '\r'))
            putUnit(out, '\r');
        putUnit(out, u);
    }
    return out;
}

std::string stripCarriageReturns(const uint8_t* data, size_t length) {
    std::string out;
    if (data == nullptr) return out;
    for (size_t i = 0; i < length && data[i] != 0; ++i) {
        if (data[i] == '\r') {
            // CR LF keeps only its LF; a CR alone still ends a line.
            if (!(i + 1 < length && data[i + 1] == '\n')) out.push_back('\n');
            continue;
        }
        out.push_back(static_cast<char>(data[i]));
    }
    return out;
}

std::string stripUnicodeCarriageReturns(const uint8_t* data, size_t length) {
    std::vector<uint8_t> kept;
    const size_t n = data != nullptr ? length / 2 : 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t u = unitAt(data, i);
        // Stopping here keeps whatever follows the terminator in the buffer out of the result.
        if (u == 0) break;
        if (u == '\r') {
            if (!(i + 1 < n && unitAt(data, i + 1) == '\n')) putUnit(kept, '\n');
            continue;
        }
        putUnit(kept, u);
    }
    // Line ends are settled on whole units before the conversion, so surrogate pairs reach it
    // intact. With nothing kept the length is 0 and the result is empty.
    return unicodeUnitsToUtf8(kept.data(), kept.size());
}

std::optional<ClipboardPixels> decodeClipboardImage(const uint8_t* data, size_t length) {
    if (data == nullptr || length < kClipboardImageHeaderSize) return std::nullopt;
    const uint64_t headerSize = le64(data);
    const int64_t width = static_cast<int64_t>(le64(data + 8));
    const int64_t heightField = static_cast<int64_t>(le64(data + 16));
    const uint16_t bits = le16(data + 26);
    const uint64_t coloursUsed = le64(data + 64);
    // The header may be longer than 80 bytes, since the palette is located by headerSize, but it
    // must lie within the record.
    if (headerSize < kClipboardImageHeaderSize || headerSize > length) return std::nullopt;
    // INT64_MIN is refused because negating it below would overflow.
    if (width <= 0 || heightField == 0 || heightField == INT64_MIN) return std::nullopt;
    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(heightField < 0 ? -heightField : heightField);
    // A negative height says the rows are stored top-down.
    const bool bottomUp = heightField > 0;

    uint64_t outBytes = 0;
    // Limits the decoded size before anything is allocated. 8192 by 8192 pixels is exactly 256 MiB
    // and still passes.
    if (!mulChecked(w, h, outBytes) || !mulChecked(outBytes, 4, outBytes) ||
        outBytes > kMaxClipboardImageBytes)
        return std::nullopt;

    uint64_t paletteBytes = 0;
    switch (bits) {
        case 1:
            paletteBytes = 16;
            break;
        case 4:
            if (!mulChecked(coloursUsed, 8, paletteBytes)) return std::nullopt;
            if (coloursUsed == 0) paletteBytes = 128;
            break;
        case 8:
            if (!mulChecked(coloursUsed, 8, paletteBytes)) return std::nullopt;
            if (coloursUsed == 0) paletteBytes = 2048;
            break;
        case 16:
        case 24:
        case 32:
            break;
        default:
            return std::nullopt;
    }
    uint64_t rowBits = 0, rowBytes = 0, pixelBytes = 0, pixelStart = 0, end = 0;
    if (!mulChecked(w, bits, rowBits) || !addChecked(rowBits, 31, rowBits)) return std::nullopt;
    // Rows are padded to a multiple of four bytes. Three pixels at 24 bits are 72 bits; (72 + 31)
    // / 32 = 3 words, so 12 bytes per row.
    rowBytes = (rowBits / 32) * 4;
    // Once header, palette and all rows are shown to fit in length, the loops below can index the
    // record without further checks.
    if (!mulChecked(rowBytes, h, pixelBytes) || !addChecked(headerSize, paletteBytes, pixelStart) ||
        !addChecked(pixelStart, pixelBytes, end) || end > length)
        return std::nullopt;

    ClipboardPixels out;
    out.width = width;
    out.height = static_cast<int64_t>(h);
    out.rgbx.assign(static_cast<size_t>(outBytes), 0);
    const uint8_t* palette = data + headerSize;
    // Palette entries past the palette's own bytes are not read.
    auto paletteColour = [&](uint32_t index, uint8_t* px) {
        const uint64_t at = static_cast<uint64_t>(index) * 4;
        // The pixel then keeps the zeros from assign and comes out black.
        if (at + 4 > paletteBytes) return;
        px[0] = palette[at + 2];
        px[1] = palette[at + 1];
        px[2] = palette[at];
    };
    for (uint64_t y = 0; y < h; ++y) {
        // Output row 0 is the last stored row when the record is bottom-up.
        const uint8_t* row = data + pixelStart + (bottomUp ? h - 1 - y : y) * rowBytes;
        uint8_t* px = out.rgbx.data() + y * w * 4;
        for (uint64_t x = 0; x < w; ++x, px += 4) {
            switch (bits) {
                case 1: {
                    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1. The
                    // colour is black or white directly; the palette bytes are only skipped.
                    const uint8_t v = ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
                    px[0] = px[1] = px[2] = v;
                    break;
                }
                case 4:
                    paletteColour((x % 2 == 0) ? (row[x / 2] >> 4) : (row[x / 2] & 0x0F), px);
                    break;
                case 8:
                    paletteColour(row[x], px);
                    break;
                case 16: {
                    const uint32_t v = (static_cast<uint32_t>(row[x * 2]) << 8) | row[x * 2 + 1];
                    px[0] = static_cast<uint8_t>(((v >> 10) & 0x1F) * 8);
                    px[1] = static_cast<uint8_t>(((v >> 5) & 0x1F) * 8);
                    px[2] = static_cast<uint8_t>((v & 0x1F) * 8);
                    break;
                }
                case 24:
                    px[0] = row[x * 3 + 2];
                    px[1] = row[x * 3 + 1];
                    px[2] = row[x * 3];
                    break;
                case 32:
                    px[0] = row[x * 4 + 2];
                    px[1] = row[x * 4 + 1];
                    px[2] = row[x * 4];
                    break;
            }
            px[3] = 255;
        }
    }
    return out;
}

std::vector<uint8_t> encodeClipboardImage(const ClipboardPixels& pixels) {
    const uint64_t w = pixels.width > 0 ? static_cast<uint64_t>(pixels.width) : 0;
    const uint64_t h = pixels.height > 0 ? static_cast<uint64_t>(pixels.height) : 0;
    uint64_t bytes = 0;
    // The buffer may be larger than the image needs but not smaller, because the copy loop reads w
    // * h * 4 bytes from it.
    if (w == 0 || h == 0 || !mulChecked(w, h, bytes) || !mulChecked(bytes, 4, bytes) ||
        bytes > kMaxClipboardImageBytes || pixels.rgbx.size() < bytes)
        return {};
    std::vector<uint8_t> out(kClipboardImageHeaderSize + static_cast<size_t>(bytes), 0);
    putLe(out, 0, kClipboardImageHeaderSize, 8);
    putLe(out, 8, w, 8);
    // A positive height marks the rows as bottom-up, matching the order in which the loop below
    // writes them. Header fields not set here stay zero from the vector's construction.
    putLe(out, 16, h, 8);
    putLe(out, 24, 1, 2);
    putLe(out, 26, 32, 2);
    putLe(out, 40, bytes, 8);
    uint8_t* dst = out.data() + kClipboardImageHeaderSize;
    for (uint64_t y = 0; y < h; ++y) {
        // Source rows are taken from the last to the first. At four bytes a pixel a row is already
        // a multiple of four, so no padding is written.
        const uint8_t* src = pixels.rgbx.data() + (h - 1 - y) * w * 4;
        for (uint64_t x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 0;
        }
    }
    return out;
}
