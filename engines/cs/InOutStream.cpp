/*
 * Joins a reading and a writing end over one ring and forwards each call to the matching end.
 */
#include "InOutStream.h"

InOutStream::InOutStream() : m_ring(kRingSize) {
    // Both ends need the same lock, signals and ring to work as one pipe.
    m_input.attach(&m_lock, &m_roomSignal, &m_dataSignal, &m_ring);
    m_output.attach(&m_lock, &m_roomSignal, &m_dataSignal, &m_ring);
}

InOutStream::~InOutStream() = default;

int32_t InOutStream::read() { return m_input.read(); }

int32_t InOutStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    return m_input.read(buffer, offset, length);
}

void InOutStream::write(int32_t b) { m_output.write(b); }

void InOutStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    m_output.write(buffer, offset, length);
}

void InOutStream::flush() {}

void InOutStream::close() {}
