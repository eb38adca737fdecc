#pragma once

#include "FilterOutputStream.h"

// Collects small writes and hands them to the wrapped stream in blocks of the buffer
// size. Single-threaded.
class BufferedOutputStream : public FilterOutputStream {
public:
    explicit BufferedOutputStream(OutputStream* out, int32_t bufferSize = 1500);
    ~BufferedOutputStream() override;

    using FilterOutputStream::write;
    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;
    // Writes out the buffered bytes, then flushes the wrapped stream.
    void flush() override;
    // Writes out the buffered bytes before closing the wrapped stream.
    void close() override;

private:
    void flushBuffer();

    uint8_t* buf_;
    int32_t size_;
    int32_t count_ = 0;
};
