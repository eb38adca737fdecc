#pragma once

#include "FilterInputStream.h"

// Reads the wrapped stream in blocks of the buffer size and supports mark and reset.
// Single-threaded.
class BufferedInputStream : public FilterInputStream {
public:
    explicit BufferedInputStream(InputStream* in, int32_t bufferSize = 1500);
    ~BufferedInputStream() override;

    using FilterInputStream::read;
    // Throws IOException "End of File" at the end of the data.
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t skip(int32_t n) override;
    int32_t available() override;
    void mark(int32_t readLimit) override;
    void reset() override;
    bool markSupported() override;

private:
    void fill();
    // Copies buffered bytes, refilling or reading directly when none are buffered.
    int32_t readOnce(uint8_t* buffer, int32_t offset, int32_t length);

    uint8_t* buf_;
    int32_t size_;
    int32_t count_ = 0;
    int32_t pos_ = 0;
    int32_t markPos_ = -1;
    int32_t markLimit_ = 0;
};
