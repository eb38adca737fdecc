#pragma once

#include <cstdint>

#include "CircularByteArray.h"
#include "CircularByteArrayInputStream.h"
#include "CircularByteArrayOutputStream.h"
#include "InputStream.h"
#include "Mutex.h"
#include "OutputStream.h"
#include "Signal.h"

// Both ends of an in-memory ring-buffer pipe in one object: what one thread writes,
// another reads. Owns the ring, its lock and its signals.
class InOutStream : public InputStream, public OutputStream {
public:
    static constexpr uint32_t kRingSize = 12048;

    InOutStream();
    ~InOutStream() override;

    using InputStream::read;
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;

    using OutputStream::write;
    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    void flush() override;

    // Serves both ends; does nothing.
    void close() override;

private:
    Mutex m_lock;
    Signal m_roomSignal;
    Signal m_dataSignal;
    CircularByteArray m_ring;
    CircularByteArrayInputStream m_input;
    CircularByteArrayOutputStream m_output;
};
