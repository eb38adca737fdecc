#pragma once

#include <cstddef>
#include <cstdint>

// Wide (32-bit, UTF-16 surrogates allowed) text up to its 0 to UTF-8: answers
// the byte count and writes the bytes, without a terminator, only when out is
// present. A lone surrogate becomes U+FFFD. Count first, then convert into a
// buffer of that size.
size_t utf32ToUtf8(const wchar_t* text, char* out);

// UTF-8 up to its 0 to wide characters: answers the character count and writes
// them, without a terminator, only when out is present.
size_t utf8ToUtf32(const char* text, wchar_t* out);
