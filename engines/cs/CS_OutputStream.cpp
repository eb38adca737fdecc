/*
 * Buffers typed values in memory. The write methods go through a data writer that encodes into the
 * byte block beneath it; size and copyOut then read that block, and reset empties both layers so
 * the stream can be filled again.
 */
#include "CS_OutputStream.h"

#include <cstring>
#include <new>

#include "ByteArrayOutputStream.h"
#include "DataOutputStream.h"

CS_OutputStream::CS_OutputStream()
    : m_bytes(std::make_unique<ByteArrayOutputStream>(32)),
      m_data(std::make_unique<DataOutputStream>(m_bytes.get())) {}

CS_OutputStream::~CS_OutputStream() {
    // The writer was built on a raw pointer to the byte block, so it goes before the block does.
    m_data.reset();
    m_bytes.reset();
}

std::unique_ptr<CS_OutputStream> CS_OutputStream::create() {
    try {
        auto out = std::make_unique<CS_OutputStream>();
        out->reset();
        return out;
    } catch (const std::bad_alloc&) {
        // Only a failed allocation becomes null; another exception would reach the caller.
        return nullptr;
    }
}

void CS_OutputStream::write(int32_t b) { m_data->write(b); }

void CS_OutputStream::write(const uint8_t* buffer, int32_t length) { m_data->write(buffer, length); }

void CS_OutputStream::writeByte(int32_t v) { m_data->writeByte(v); }

void CS_OutputStream::writeShort(int32_t v) { m_data->writeShort(v); }

void CS_OutputStream::writeChar(int32_t v) { m_data->writeChar(v); }

void CS_OutputStream::writeUnsignedShort(int32_t v) { m_data->writeUnsignedShort(v); }

void CS_OutputStream::writeCompactInt(int32_t v) { m_data->writeCompactInt(v); }

void CS_OutputStream::writeCompactUnsigned(uint32_t v) { m_data->writeCompactUnsigned(v); }

void CS_OutputStream::writeCompactLong(int64_t v) { m_data->writeCompactLong(v); }

void CS_OutputStream::writeUTF(const wchar_t* text) { m_data->writeUTF(text); }

int32_t CS_OutputStream::size() const { return m_bytes->size(); }

// Copies from the start and consumes nothing: with 40 bytes collected, a maximum of 16 copies the
// first 16 and answers 16. A null buffer or a negative maximum answers 0.
int32_t CS_OutputStream::copyOut(uint8_t* buffer, int32_t maximum) const {
    int32_t n = m_bytes->size();
    if (maximum < n) n = maximum;
    if (n <= 0 || !buffer) return 0;
    std::memcpy(buffer, m_bytes->getBuffer(), static_cast<size_t>(n));
    return n;
}

void CS_OutputStream::reset() {
    m_bytes->reset();
    // The writer has a count of its own, so emptying the block alone would leave the two out of
    // step.
    m_data->setCount(0);
    setAttribute1(-1);
    setAttribute3(-1);
}
