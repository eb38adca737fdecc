#pragma once

#include <cstdint>

// Abstract byte source. Lengths, offsets and counts are signed 32-bit. A stream never
// owns the stream it wraps. A single-byte read answers 0-255, or -1 at the end of the
// data (some streams throw IOException there instead); a multi-byte read answers the
// number of bytes read, 0 for a length below 1 and -1 at the end of the data.
class InputStream {
public:
    InputStream() = default;
    virtual ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    virtual int32_t read() = 0;
    // read(buffer, 0, length).
    virtual int32_t read(uint8_t* buffer, int32_t length);
    // Default: single bytes until length are stored; the end of the data (or an
    // IOException after the first byte) ends the call with the count so far.
    virtual int32_t read(uint8_t* buffer, int32_t offset, int32_t length);
    // Default: one read of up to n bytes into scratch space; answers the bytes skipped.
    virtual int32_t skip(int32_t n);
    virtual int32_t available();
    virtual void close();
    virtual void mark(int32_t readLimit);
    // Default: IOException "mark/reset not supported".
    virtual void reset();
    virtual bool markSupported();
};
