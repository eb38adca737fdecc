#pragma once

#include <cstdint>
#include <memory>

#include "CS_Stream.h"

class ByteArrayInputStream;
class DataInputStream;

// Reads typed values from a received byte block (not owned; it must outlive the
// stream). Over a null block there is nothing to read.
class CS_InputStream : public CS_Stream {
public:
    CS_InputStream(const uint8_t* block, int32_t length);
    ~CS_InputStream() override;

    CS_InputStream(const CS_InputStream&) = delete;
    CS_InputStream& operator=(const CS_InputStream&) = delete;

    // 0 without a block.
    int32_t read();
    int32_t read(uint8_t* buffer, int32_t length);
    // Nothing without a block.
    void readFully(uint8_t* buffer, int32_t offset, int32_t length);

    // Without a block these throw IOException "End of file".
    bool readBoolean();
    int16_t readShort();
    uint16_t readUnsignedShort();
    char16_t readChar();
    int32_t readCompactInt();
    int64_t readCompactLong();
    // A new text; give it back with freeUTF.
    wchar_t* readUTF();
    void freeUTF(wchar_t* text);

private:
    DataInputStream& data();

    std::unique_ptr<ByteArrayInputStream> m_bytes;
    std::unique_ptr<DataInputStream> m_data;
};
