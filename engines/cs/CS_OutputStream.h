#pragma once

#include <cstdint>
#include <memory>

#include "CS_Stream.h"

class ByteArrayOutputStream;
class DataOutputStream;

// Collects typed values into a growing byte block, to be sent as one datagram.
class CS_OutputStream : public CS_Stream {
public:
    CS_OutputStream();
    ~CS_OutputStream() override;

    CS_OutputStream(const CS_OutputStream&) = delete;
    CS_OutputStream& operator=(const CS_OutputStream&) = delete;

    // A new, reset stream; null when it cannot be made.
    static std::unique_ptr<CS_OutputStream> create();

    void write(int32_t b);
    void write(const uint8_t* buffer, int32_t length);
    void writeByte(int32_t v);
    void writeShort(int32_t v);
    void writeChar(int32_t v);
    void writeUnsignedShort(int32_t v);
    void writeCompactInt(int32_t v);
    void writeCompactUnsigned(uint32_t v);
    void writeCompactLong(int64_t v);
    void writeUTF(const wchar_t* text);

    // Bytes collected so far.
    int32_t size() const;
    // Copies min(maximum, size) bytes; answers the count.
    int32_t copyOut(uint8_t* buffer, int32_t maximum) const;
    // Empties the block and sets the first and third attributes to -1.
    void reset();

private:
    std::unique_ptr<ByteArrayOutputStream> m_bytes;
    std::unique_ptr<DataOutputStream> m_data;
};
