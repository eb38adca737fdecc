/*
 * Decodes big-endian 16-bit values, variable-length integers and text from a byte stream. Bytes
 * are counted where they are taken from in_, that is in the read overloads, readByte and
 * readFully, so the value readers built on these must not count again. Length-prefixed text takes
 * a 16-bit byte count, then readUTFBody fetches the whole body and decodeUTF turns it into
 * characters. Nothing is read ahead or put back, so values must be read in the order they were
 * written, and a failed read leaves its bytes consumed.
 */
#include "DataInputStream.h"

#include <memory>
#include <new>
#include <string>

#include "Throwable.h"

DataInputStream::DataInputStream(InputStream* in) : FilterInputStream(in) {}

DataInputStream::~DataInputStream() = default;

int32_t DataInputStream::read() {
    int32_t c = in_->read();
    if (c >= 0) countBytes(1);
    return c;
}

int32_t DataInputStream::read(uint8_t* buffer, int32_t length) { return read(buffer, 0, length); }

// Only a positive answer is counted: the negative one at the end of the data would otherwise lower
// the counter.
int32_t DataInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    int32_t n = in_->read(buffer, offset, length);
    if (n > 0) countBytes(n);
    return n;
}

int32_t DataInputStream::readByte() {
    int32_t c = in_->read();
    if (c < 0) throw IOException("End of file");
    countBytes(1);
    return c;
}

// The wrapped stream may deliver fewer bytes than asked, so this keeps asking for the rest. If the
// data ends early, the bytes already received stay in buffer and stay counted.
void DataInputStream::readFully(uint8_t* buffer, int32_t offset, int32_t length) {
    int32_t done = 0;
    while (done < length) {
        int32_t n = in_->read(buffer, offset + done, length - done);
        if (n < 0) throw IOException("End of file");
        countBytes(n);
        done += n;
    }
}

bool DataInputStream::readBoolean() { return readByte() != 0; }

int16_t DataInputStream::readShort() { return static_cast<int16_t>(readUnsignedShort()); }

uint16_t DataInputStream::readUnsignedShort() {
    // Two statements fix the order of the reads; inside one expression the compiler could take the
    // low byte first. Bytes 0x12 0x34 give 0x1234.
    int32_t hi = readByte();
    int32_t lo = readByte();
    return static_cast<uint16_t>(hi << 8 | lo);
}

char16_t DataInputStream::readChar() { return static_cast<char16_t>(readUnsignedShort()); }

// Bit 7 of each of the first three bytes says whether more follow. Values of 7, 14, 29 or 32 bits
// come from 1, 2, 4 or 5 bytes, and the shorter ones are sign-extended by shifting their top bit
// up to bit 31 and back. The single byte 0x7F is -1, while 0x80 0x40 is 64, which no longer fits
// the signed 7-bit form.
int32_t DataInputStream::readCompactInt() {
    try {
        int32_t b0 = readByte();
        if ((b0 & 0x80) == 0) {
            // Sign-extend from bit 6.
            return static_cast<int32_t>(static_cast<uint32_t>(b0) << 25) >> 25;
        }
        int32_t b1 = read();
        if (b1 < 0) throw IOException("End of file");
        uint32_t v = (static_cast<uint32_t>(b0) & 0x7F) << 7 | (static_cast<uint32_t>(b1) & 0x7F);
        if ((b1 & 0x80) == 0) return static_cast<int32_t>(v << 18) >> 18;
        int32_t b2 = read();
        // After a missing third byte no further read is tried, and the one check below covers both
        // bytes.
        int32_t b3 = b2 < 0 ? -1 : read();
        if (b3 < 0) throw IOException("End of file");
        // The fourth byte gives all 8 bits and has no continuation flag, so v now holds 7 + 7 + 7
        // + 8 = 29 bits. Whether a fifth byte follows is told by the third.
        v = v << 15 | (static_cast<uint32_t>(b2) & 0x7F) << 8 | static_cast<uint32_t>(b3);
        if ((b2 & 0x80) == 0) return static_cast<int32_t>(v << 3) >> 3;
        int32_t b4 = read();
        if (b4 < 0) throw IOException("End of file");
        // The last 3 bits complete the 32; the upper five bits of the fifth byte are ignored.
        return static_cast<int32_t>(v << 3 | (static_cast<uint32_t>(b4) & 0x07));
    } catch (const Exception& e) {
        throw Exception(e.getMessage());
    }
}

int64_t DataInputStream::readCompactLong() {
    int32_t high = readCompactInt();
    int32_t low = readCompactInt();
    // The low half must pass through uint32_t. For 4294967295 the halves are 0 and -1, and a
    // sign-extended -1 would overwrite the high half with ones.
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 |
                                static_cast<uint32_t>(low));
}

// Each pass consumes at least one byte and stores at most one character, so length characters of
// room are enough. The terminator is left to the caller.
int32_t DataInputStream::decodeUTF(const uint8_t* bytes, int32_t length, wchar_t* out) {
    int32_t i = 0;
    int32_t n = 0;
    while (i < length) {
        uint32_t b = bytes[i];
        uint32_t unit;
        // The high four bits of the lead byte give the sequence length. A stray continuation byte
        // (0x8 to 0xB) or a four-byte lead (0xF) ends in the default case.
        switch (b >> 4) {
            case 0x0:
            case 0x1:
            case 0x2:
            case 0x3:
            case 0x4:
            case 0x5:
            case 0x6:
            case 0x7:
                unit = b;
                i += 1;
                break;
            case 0xC:
            case 0xD: {
                // The length is tested before the following byte is touched, so a sequence cut off
                // at the end is refused rather than read past the buffer.
                if (i + 2 > length) throw UTFFormatException("Badly formatted string");
                uint32_t b1 = bytes[i + 1];
                if ((b1 & 0xC0) != 0x80) throw UTFFormatException("Badly formatted string");
                unit = (b & 0x1F) << 6 | (b1 & 0x3F);
                i += 2;
                break;
            }
            case 0xE: {
                if (i + 3 > length) throw UTFFormatException("Badly formatted string");
                uint32_t b1 = bytes[i + 1];
                uint32_t b2 = bytes[i + 2];
                if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) {
                    throw UTFFormatException("Badly formatted string");
                }
                unit = (b & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
                i += 3;
                break;
            }
            default:
                throw UTFFormatException("Badly formatted string");
        }
        // The wire carries 16-bit units: join a surrogate pair into one wide character.
        if (unit >= 0xDC00 && unit <= 0xDFFF && n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) {
            // The pair replaces the stored high half, so n does not grow. 0xD83D and 0xDE00 become
            // 0x10000 + 0xF400 + 0x200 = 0x1F600, which needs a wchar_t wider than 16 bits. A
            // surrogate without its partner is stored as it is.
            out[n - 1] = static_cast<wchar_t>(0x10000 + ((static_cast<uint32_t>(out[n - 1]) - 0xD800) << 10) +
                                              (unit - 0xDC00));
        } else {
            out[n++] = static_cast<wchar_t>(unit);
        }
    }
    return n;
}

// out needs room for length + 1 characters because of the terminator. Bodies of up to 512 bytes
// avoid the heap.
int32_t DataInputStream::readUTFBody(int32_t length, wchar_t* out) {
    uint8_t small[512];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* bytes = small;
    if (length > static_cast<int32_t>(sizeof small)) {
        large.reset(new uint8_t[length]);
        bytes = large.get();
    }
    // The whole body is consumed before decoding, so after a format error the stream stands just
    // behind the text.
    readFully(bytes, 0, length);
    int32_t n = decodeUTF(bytes, length, out);
    out[n] = 0;
    return n;
}

wchar_t* DataInputStream::readUTF() {
    int32_t length = readUnsignedShort();
    // The byte count is an upper bound for the characters, so no second pass is needed to size the
    // text.
    wchar_t* text = new (std::nothrow) wchar_t[length + 1];
    if (text == nullptr) throw OutOfMemoryError("DataInputStream::readUTF()");
    try {
        readUTFBody(length, text);
    } catch (...) {
        delete[] text;
        throw;
    }
    return text;
}

int32_t DataInputStream::readUTF(wchar_t* buffer, int32_t capacity) {
    int32_t length = readUnsignedShort();
    // Equality is refused as well, since the terminator needs a place: a capacity of 10 takes at
    // most 9 bytes. The two length bytes are already consumed by now.
    if (buffer == nullptr || length >= capacity) throw UTFFormatException("Insufficient buffer");
    readUTFBody(length, buffer);
    return length;
}

void DataInputStream::freeUTF(wchar_t* text) { delete[] text; }

UTL_String DataInputStream::readUTFString() {
    std::string line;
    bool any = false;
    for (;;) {
        int32_t c = read();
        if (c < 0) break;
        any = true;
        // A zero byte kept here would cut the text short at c_str(). It still counts as data, so a
        // lone zero byte before the end gives an empty text instead of an exception.
        if (c != 0) line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    if (!any) throw IOException("End of file");
    return UTL_String(line.c_str());
}
