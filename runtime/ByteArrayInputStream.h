#pragma once

#include "InputStream.h"

// Reads a caller's byte array (not owned). Single-threaded.
class ByteArrayInputStream : public InputStream {
public:
    // Positions 0 to length.
    ByteArrayInputStream(const uint8_t* data, int32_t length);
    // Positions offset to end.
    ByteArrayInputStream(const uint8_t* data, int32_t offset, int32_t end);

    using InputStream::read;
    // -1 at the end.
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t skip(int32_t n) override;
    int32_t available() override;
    void close() override;
    void mark(int32_t readLimit) override;
    void reset() override;
    bool markSupported() override;

private:
    const uint8_t* data_;
    int32_t pos_;
    int32_t mark_;
    int32_t count_;
};
