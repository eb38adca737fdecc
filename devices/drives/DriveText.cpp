/*
 * Converts text between wide characters and UTF-8 and copies wide text into bounded buffers.
 * toUtf8() is all or nothing, while widenPrefix() and copyCut() keep what fits and terminate it.
 */
#include "drives/DriveText.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "UTF8Codec.h"

namespace drivetext {

bool toUtf8(const wchar_t* text, std::string& out) {
    out.clear();
    if (text == nullptr) return false;
    unsigned char bytes[4];
    for (const wchar_t* p = text; *p != 0; ++p) {
        // Going through an unsigned type turns a negative wchar_t into a huge value for the range
        // check.
        const uint32_t c = static_cast<uint32_t>(*p);
        if (!utf8::isEncodable(c)) return false;
        const size_t n = utf8::encode(c, bytes);
        out.append(reinterpret_cast<const char*>(bytes), n);
    }
    return true;
}

size_t widenPrefix(const char* text, wchar_t* buffer, size_t capacity) {
    if (text == nullptr || buffer == nullptr || capacity == 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t avail = std::strlen(text);
    size_t in = 0, out = 0;
    // out + 1 keeps one place for the terminator: capacity 4 takes at most 3 characters.
    while (in < avail && out + 1 < capacity) {
        uint32_t c = 0;
        const size_t used = utf8::decode(s + in, avail - in, c);
        if (used == 0) break;
        buffer[out++] = static_cast<wchar_t>(c);
        in += used;
    }
    buffer[out] = 0;
    return out;
}

void copyCut(const wchar_t* text, wchar_t* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) return;
    size_t n = 0;
    // Null text is copied as an empty string.
    if (text != nullptr) {
        while (text[n] != 0 && n + 1 < capacity) {
            buffer[n] = text[n];
            ++n;
        }
    }
    buffer[n] = 0;
}

}  // namespace drivetext
