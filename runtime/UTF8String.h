#pragma once

#include <cstddef>

#include "UTL_String.h"

// A wide string built from or encoded to UTF-8 (1 to 4 bytes per character).
class UTF8String : public UTL_String {
public:
    UTF8String() = default;
    explicit UTF8String(const wchar_t* text);
    // Decodes the bytes; throws UTL_Exception(11) at the first invalid sequence.
    UTF8String(const char* bytes, size_t size);
    UTF8String(const unsigned char* bytes, size_t size);

    // Encodes without a terminator; answers the bytes written, 0 when empty,
    // -1 when a character does not fit in the room left.
    int toUTF8(char* buffer, size_t size) const;
    int toUTF8(unsigned char* buffer, size_t size) const;
};
