#pragma once

#include <cstddef>
#include <string>

// Text conversions of the client drives: the host's wide text and the file
// system's bytes meet as UTF-8.
namespace drivetext {

// The UTF-8 form of the whole text; false (out undefined) for a character
// that has none (a surrogate, a value above U+10FFFF).
bool toUtf8(const wchar_t* text, std::string& out);

// Widens UTF-8 into buffer (capacity characters, terminator included),
// stopping at the first byte sequence that does not convert or when the
// buffer is full; the rest of the buffer is left as it is. Answers the
// characters written without the terminator.
size_t widenPrefix(const char* text, wchar_t* buffer, size_t capacity);

// Copies at most capacity - 1 characters and terminates; nothing for capacity 0.
void copyCut(const wchar_t* text, wchar_t* buffer, size_t capacity);

}  // namespace drivetext
