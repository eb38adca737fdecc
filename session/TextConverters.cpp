#include "TextConverters.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Writes c as UTF-8 at out + n when out is present; answers the new count.
size_t put(char* out, size_t n, uint32_t c) {
    uint8_t b[4];
    size_t len;
    if (c <= 0x7F) {
        b[0] = static_cast<uint8_t>(c);
        len = 1;
    } else if (c <= 0x7FF) {
        b[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        b[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        len = 2;
    } else if (c <= 0xFFFF) {
        b[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        b[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        len = 3;
    } else {
        b[0] = static_cast<uint8_t>(0xF0 | ((c >> 18) & 0x07));
        b[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        b[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        len = 4;
    }
    if (out != nullptr) {
        for (size_t i = 0; i < len; ++i) out[n + i] = static_cast<char>(b[i]);
    }
    return n + len;
}

bool isHigh(uint32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(uint32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

size_t utf32ToUtf8(const wchar_t* text, char* out) {
    if (text == nullptr) return 0;
    size_t n = 0;
    uint32_t pending = 0;  // a high surrogate's share of the character, 0 when none
    for (const wchar_t* p = text; *p != 0; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (isHigh(c)) {
            // A high surrogate that no low one follows stands alone.
            if (pending != 0) n = put(out, n, kReplacement);
            pending = ((c - 0xD800) << 10) + 0x10000;
            continue;
        }
        if (pending != 0 && !isLow(c)) n = put(out, n, kReplacement);
        if (isLow(c)) {
            c = pending != 0 ? ((c - 0xDC00) | pending) : kReplacement;
        }
        pending = 0;
        n = put(out, n, c);
    }
    if (pending != 0) n = put(out, n, kReplacement);
    return n;
}

size_t utf8ToUtf32(const char* text, wchar_t* out) {
    if (text == nullptr) return 0;
    size_t n = 0;
    uint32_t value = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p != 0; ++p) {
        uint8_t b = *p;
        if (b < 0x80) {
            value = b;
        } else if (b <= 0xBF) {
            // Bounded: an overlong run of continuation bytes keeps growing past
            // 0x10FFFF and is dropped below, never wrapping back into range.
            value = value > 0x10FFFF ? value : (value << 6) + (b & 0x3F);
        } else if (b <= 0xDF) {
            value = b & 0x1F;
        } else if (b <= 0xEF) {
            value = b & 0x0F;
        } else {
            value = b & 0x07;
        }
        uint8_t next = p[1];
        bool continues = next >= 0x80 && next <= 0xBF;
        if (!continues && value <= 0x10FFFF) {
            if (out != nullptr) out[n] = static_cast<wchar_t>(value);
            ++n;
        }
    }
    return n;
}
