#pragma once

#include <cstdint>

#include "FilterInputStream.h"
#include "UTL_String.h"

// Reads the primitive values that DataOutputStream writes, over another stream (not
// owned). Counts every byte it reads. At the end of the data the value readers throw
// IOException "End of file" (readCompactInt: a plain Exception with that message).
class DataInputStream : public FilterInputStream {
public:
    explicit DataInputStream(InputStream* in);
    ~DataInputStream() override;

    using FilterInputStream::read;
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t length) override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;

    // Exactly length bytes.
    virtual void readFully(uint8_t* buffer, int32_t offset, int32_t length);
    virtual bool readBoolean();
    virtual int16_t readShort();
    virtual uint16_t readUnsignedShort();
    virtual char16_t readChar();
    // Any Exception while reading is rethrown as a plain Exception with its message.
    virtual int32_t readCompactInt();
    // High 32 bits (sign kept), then low 32 bits.
    virtual int64_t readCompactLong();
    // A new zero-terminated text; give it back with freeUTF. UTF-16 surrogate pairs
    // are joined into one character.
    virtual wchar_t* readUTF();
    // Into the caller's buffer of capacity characters (the byte length must be below
    // it, else UTFFormatException "Insufficient buffer" with nothing more consumed);
    // answers the byte length.
    virtual int32_t readUTF(wchar_t* buffer, int32_t capacity);
    virtual void freeUTF(wchar_t* text);
    // Single bytes up to and including a line feed, or to the end of the data; zero
    // bytes are dropped. The end of the data before any byte throws "End of file".
    virtual UTL_String readUTFString();

    int32_t getCount() const { return count_; }
    void setCount(int32_t count) { count_ = count; }

private:
    void countBytes(int32_t n) { count_ = static_cast<int32_t>(static_cast<uint32_t>(count_) + n); }
    // The next byte from the wrapped stream, counted; "End of file" at the end.
    int32_t readByte();
    // Decodes length bytes into out (room for length characters); answers the count.
    static int32_t decodeUTF(const uint8_t* bytes, int32_t length, wchar_t* out);
    // Reads length bytes and decodes them into out.
    int32_t readUTFBody(int32_t length, wchar_t* out);

    int32_t count_ = 0;
};
