/*
 * Encodes values into bytes for the wrapped stream and counts them. The count is raised only after
 * the wrapped write returns, so a write that throws leaves it unchanged. Numbers are built in
 * small local arrays, and text is measured first, then encoded behind its length into one buffer
 * and written at once.
 */
#include "DataOutputStream.h"

#include <cwchar>
#include <memory>

#include "CompactInteger.h"
#include "Throwable.h"

DataOutputStream::DataOutputStream(OutputStream* out) : FilterOutputStream(out) {}

void DataOutputStream::write(int32_t b) {
    out_->write(b);
    countBytes(1);
}

void DataOutputStream::write(const uint8_t* buffer, int32_t length) { write(buffer, 0, length); }

void DataOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) return;
    out_->write(buffer, offset, length);
    countBytes(length);
}

void DataOutputStream::writeByte(int32_t v) { write(v); }

// Only the low 16 bits are written, so signed and unsigned values share this path: -2 and 65534
// both give 0xFF 0xFE.
void DataOutputStream::writeShort(int32_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    out_->write(b, 0, 2);
    countBytes(2);
}

void DataOutputStream::writeChar(int32_t v) { writeShort(v); }

void DataOutputStream::writeUnsignedShort(int32_t v) { writeChar(v & 0xFFFF); }

// A whole value goes down in one call: the wrapped stream sees the same bytes as with
// single-byte writes, at a fraction of the calls.
void DataOutputStream::writeCompactInt(int32_t v) {
    uint8_t b[5];
    int n = encodeCompactInt(v, b);
    out_->write(b, 0, n);
    countBytes(n);
}

void DataOutputStream::writeCompactUnsigned(uint32_t v) {
    uint8_t b[5];
    int n = encodeCompactUnsigned(v, b);
    out_->write(b, 0, n);
    countBytes(n);
}

void DataOutputStream::writeCompactLong(int64_t v) {
    // The high half goes first because the reader rebuilds the value in that order. 2^32 + 5 is
    // written as 1 and then 5, one byte each.
    writeCompactInt(static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
    writeCompactInt(static_cast<int32_t>(static_cast<uint32_t>(v)));
}

void DataOutputStream::writeUTF(const wchar_t* text) {
    writeUTF(text, text != nullptr ? static_cast<int32_t>(std::wcslen(text)) : 0);
}

namespace {

// Characters that need a surrogate pair. Both passes of writeUTF use this test, which keeps the
// measured and the written size equal.
bool isSupplementary(wchar_t c) { return c > 0xFFFF && c <= 0x10FFFF; }

// Modified UTF-8 of one 16-bit unit (values outside 0..0xFFFF as the wire has always
// carried them: negatives in two bytes, the rest cut to 16 bits).
uint8_t* putUnit(int32_t c, uint8_t* p) {
    // Zero fails this test and becomes 0xC0 0x80, so the encoded text holds no zero byte. 0xE9
    // becomes 0xC3 0xA9.
    if (c >= 1 && c <= 127) {
        *p++ = static_cast<uint8_t>(c);
    } else if (c <= 2047) {
        *p++ = static_cast<uint8_t>(0xC0 | ((c >> 6) & 0x1F));
        *p++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<uint8_t>(0xE0 | ((c >> 12) & 0x0F));
        *p++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
    }
    return p;
}

}  // namespace

void DataOutputStream::writeUTF(const wchar_t* text, int32_t length) {
    if (text == nullptr || length < 0) length = 0;
    // 64 bits wide, since up to 6 bytes per character could overflow an int32_t before the limit
    // is tested.
    int64_t bytes = 0;
    for (int32_t i = 0; i < length; ++i) {
        wchar_t c = text[i];
        // These ranges must match putUnit. If they differ, the length prefix is wrong and the
        // buffer may be too small.
        if (c >= 1 && c <= 127) {
            bytes += 1;
        } else if (c <= 2047) {
            bytes += 2;
        } else if (isSupplementary(c)) {
            bytes += 6;  // a surrogate pair, 3 bytes each
        } else {
            bytes += 3;
        }
    }
    // The prefix has only 16 bits for the byte count.
    if (bytes > 0xFFFF) throw UTFFormatException("UTF String length too long");

    uint8_t small[512];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* out = small;
    // The two prefix bytes share the buffer, so bodies of up to 510 bytes stay on the stack.
    if (bytes + 2 > static_cast<int64_t>(sizeof small)) {
        large.reset(new uint8_t[static_cast<size_t>(bytes + 2)]);
        out = large.get();
    }
    uint8_t* p = out;
    *p++ = static_cast<uint8_t>(bytes >> 8);
    *p++ = static_cast<uint8_t>(bytes);
    for (int32_t i = 0; i < length; ++i) {
        int32_t c = text[i];
        if (isSupplementary(c)) {
            // 0x1F600 leaves 0xF600, whose upper part 0x3D gives 0xD83D and whose low ten bits
            // 0x200 give 0xDE00.
            c -= 0x10000;
            p = putUnit(0xD800 | (c >> 10), p);
            p = putUnit(0xDC00 | (c & 0x3FF), p);
        } else {
            p = putUnit(c, p);
        }
    }
    // Includes the two prefix bytes, so they are counted too.
    int32_t total = static_cast<int32_t>(p - out);
    out_->write(out, 0, total);
    countBytes(total);
}
