/*
 * Converts between UTF-8 bytes and wide text one character at a time through the utf8 helpers.
 * Decoding collects the characters first and stores them only once the whole input proved valid;
 * encoding walks the wide form, whichever form the string holds.
 */
#include "UTF8String.h"

#include <string>

#include "UTF8Codec.h"

UTF8String::UTF8String(const wchar_t* text) : UTL_String(text) {}

UTF8String::UTF8String(const char* bytes, size_t size)
    : UTF8String(reinterpret_cast<const unsigned char*>(bytes), size) {}

// Starting from L"" makes even a null or empty input a wide string.
UTF8String::UTF8String(const unsigned char* bytes, size_t size) : UTL_String(L"") {
    if (!bytes) return;
    std::wstring text;
    text.reserve(size);
    size_t i = 0;
    while (i < size && bytes[i] != 0) {  // a zero byte ends the text
        uint32_t c = 0;
        const size_t used = utf8::decode(bytes + i, size - i, c);
        if (used == 0) throw UTL_Exception(UTL_Exception::kInvalidUTF8);
        text.push_back(static_cast<wchar_t>(c));
        i += used;
    }
    if (!text.empty()) setWide(text.data(), text.size());
}

int UTF8String::toUTF8(char* buffer, size_t size) const {
    return toUTF8(reinterpret_cast<unsigned char*>(buffer), size);
}

int UTF8String::toUTF8(unsigned char* buffer, size_t size) const {
    if (length() == 0) return 0;
    const wchar_t* text = getWideChars();
    size_t written = 0;
    for (uint64_t i = 0; i < length(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (!utf8::isEncodable(c)) c = utf8::kReplacement;
        const size_t need = utf8::encodedSize(c);
        if (need > size - written) {
            // A buffer filled exactly is a normal stop: for a 2-byte and then a 3-byte character,
            // size 2 answers 2 but size 4 answers -1.
            if (written == size) break;
            return -1;
        }
        if (!buffer) return -1;
        written += utf8::encode(c, buffer + written);
    }
    return written > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int>(written);
}
