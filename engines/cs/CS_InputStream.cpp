/*
 * Decodes typed values from a byte block through a data stream layered over a byte stream. Over a
 * null block neither stream is made, and the methods then differ: the raw reads answer 0 or do
 * nothing, while the typed reads go through data(), which throws.
 */
#include "CS_InputStream.h"

#include "ByteArrayInputStream.h"
#include "DataInputStream.h"
#include "Throwable.h"

CS_InputStream::CS_InputStream(const uint8_t* block, int32_t length) {
    if (block) {
        // A negative length counts as 0. Both streams then still exist, so the end of the input is
        // met by the data stream and not by the check in data().
        m_bytes = std::make_unique<ByteArrayInputStream>(block, length > 0 ? length : 0);
        m_data = std::make_unique<DataInputStream>(m_bytes.get());
    }
}

CS_InputStream::~CS_InputStream() {
    // The data stream refers to the byte stream: it goes first.
    m_data.reset();
    m_bytes.reset();
}

DataInputStream& CS_InputStream::data() {
    if (!m_data) throw IOException("End of file");
    return *m_data;
}

int32_t CS_InputStream::read() { return m_data ? m_data->read() : 0; }

int32_t CS_InputStream::read(uint8_t* buffer, int32_t length) {
    return m_data ? m_data->read(buffer, length) : 0;
}

void CS_InputStream::readFully(uint8_t* buffer, int32_t offset, int32_t length) {
    if (m_data) m_data->readFully(buffer, offset, length);
}

bool CS_InputStream::readBoolean() { return data().readBoolean(); }

int16_t CS_InputStream::readShort() { return data().readShort(); }

uint16_t CS_InputStream::readUnsignedShort() { return data().readUnsignedShort(); }

char16_t CS_InputStream::readChar() { return data().readChar(); }

int32_t CS_InputStream::readCompactInt() { return data().readCompactInt(); }

int64_t CS_InputStream::readCompactLong() { return data().readCompactLong(); }

wchar_t* CS_InputStream::readUTF() { return data().readUTF(); }

void CS_InputStream::freeUTF(wchar_t* text) {
    if (m_data) {
        // A null text is accepted even without a data stream.
        m_data->freeUTF(text);
    } else if (text) {
        // Only texts from readUTF come here, and those need a data stream.
        throw IOException("End of file");
    }
}
