#pragma once

#include <cstdint>

// Abstract byte sink. Lengths and offsets are signed 32-bit; a length below 1 writes
// nothing. A stream never owns the stream it wraps.
class OutputStream {
public:
    OutputStream() = default;
    virtual ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    // The low 8 bits of b.
    virtual void write(int32_t b) = 0;
    // write(buffer, 0, length).
    virtual void write(const uint8_t* buffer, int32_t length);
    // Default: byte by byte through write(b).
    virtual void write(const uint8_t* buffer, int32_t offset, int32_t length);
    virtual void flush();
    virtual void close();
};
