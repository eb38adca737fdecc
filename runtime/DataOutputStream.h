#pragma once

#include <cstdint>

#include "FilterOutputStream.h"

// Writes the primitive values of the wire formats over another stream (not owned):
// big-endian 16-bit values, compact integers, 64-bit values as two compact integers,
// the unsigned compact integer and the UTF string (16-bit byte count, modified UTF-8).
// Counts every byte it writes.
class DataOutputStream : public FilterOutputStream {
public:
    explicit DataOutputStream(OutputStream* out);

    using FilterOutputStream::write;
    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t length) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;

    virtual void writeByte(int32_t v);
    virtual void writeShort(int32_t v);
    virtual void writeChar(int32_t v);
    virtual void writeUnsignedShort(int32_t v);
    // 1 byte for -64..63, 2 for -8192..8191, 4 for -2^28..2^28-1, else 5.
    virtual void writeCompactInt(int32_t v);
    // 2-bit length prefix: 1 byte up to 63, 2 up to 0x3FFF, 4 below 0x40000000, else 5.
    virtual void writeCompactUnsigned(uint32_t v);
    // The high 32 bits, then the low 32 bits, each as a compact integer.
    virtual void writeCompactLong(int64_t v);
    // A zero-terminated text (null writes the empty string). Throws UTFFormatException
    // "UTF String length too long" before writing anything when the encoding exceeds
    // 0xFFFF bytes.
    virtual void writeUTF(const wchar_t* text);
    // length characters, which may include character 0.
    void writeUTF(const wchar_t* text, int32_t length);

    int32_t getCount() const { return count_; }
    void setCount(int32_t count) { count_ = count; }

private:
    void countBytes(int32_t n) { count_ = static_cast<int32_t>(static_cast<uint32_t>(count_) + n); }

    int32_t count_ = 0;
};
