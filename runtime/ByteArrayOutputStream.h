#pragma once

#include "OutputStream.h"

// Collects written bytes in memory: in a buffer of its own that grows, or in a caller's
// buffer of fixed capacity. Single-threaded.
class ByteArrayOutputStream : public OutputStream {
public:
    // Own buffer of 32 bytes.
    ByteArrayOutputStream();
    // Own buffer of the given capacity.
    explicit ByteArrayOutputStream(int32_t capacity);
    // The caller's buffer (not owned); writing past its capacity throws.
    ByteArrayOutputStream(uint8_t* buffer, int32_t capacity);
    ~ByteArrayOutputStream() override;

    using OutputStream::write;
    void write(int32_t b) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override;

    // Writes everything collected to another stream.
    void writeTo(OutputStream& out);
    // Forgets the collected bytes; the buffer stays.
    void reset() { count_ = 0; }

    int32_t size() const { return count_; }
    // The buffer; its capacity through the optional out-value.
    uint8_t* getBuffer(int32_t* capacity = nullptr) const;
    // Installs a caller's buffer (not owned, fixed capacity) while nothing has been
    // written; answers whether it did.
    bool setBuffer(uint8_t* buffer, int32_t capacity);

private:
    // Makes room for `needed` bytes in all (needed > capacity).
    void grow(int64_t needed, int64_t proposed);

    uint8_t* buffer_;
    int32_t capacity_;
    int32_t count_ = 0;
    bool owned_;
};
