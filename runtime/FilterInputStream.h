#pragma once

#include "CriticalSection.h"
#include "InputStream.h"

// Pass-through over another stream (not owned); the base of every input layer.
class FilterInputStream : public InputStream {
public:
    explicit FilterInputStream(InputStream* in);
    ~FilterInputStream() override;

    int32_t read() override;
    // Goes through this object's own read(buffer, 0, length), so a subclass that
    // overrides the three-argument form sees every multi-byte read.
    int32_t read(uint8_t* buffer, int32_t length) override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    int32_t skip(int32_t n) override;
    int32_t available() override;
    void close() override;
    void mark(int32_t readLimit) override;
    void reset() override;
    bool markSupported() override;

    InputStream* getInputStream() const { return in_; }
    // Not taken by the stream itself; for subclasses and for users that share the
    // stream between threads.
    CriticalSection& getLock() { return lock_; }

protected:
    InputStream* in_;
    CriticalSection lock_;
};
