/*
 * Turns the read calls of a socket implementation into an input stream. Single reads, block reads
 * and skips share one private step, which calls the implementation and remembers the end of the
 * stream.
 */
#pragma once

#include <cstdint>

#include "InputStream.h"
#include "Throwable.h"

// Input side of a socket implementation: every read goes straight to the system.
// Once a read has delivered nothing, every later read fails with "End of File".
template <class Impl>
class ImplInputStream : public InputStream {
public:
    explicit ImplInputStream(Impl* impl) : m_impl(impl) {}

    using InputStream::read;

    int32_t read() override {
        uint8_t b = 0;
        if (readSome(&b, 0, 1) <= 0) throw IOException("End of File");
        return b;
    }

    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        // After the end an empty request goes on to readSome too, and so throws instead of
        // answering 0.
        if (length < 1 && !m_endOfStream) return 0;
        return readSome(buffer, offset, length);
    }

    int32_t skip(int32_t n) override {
        uint8_t scratch[1024];
        int32_t skipped = 0;
        while (skipped < n) {
            int32_t want = n - skipped < 1024 ? n - skipped : 1024;
            int32_t got = readSome(scratch, 0, want);
            // An end met here cuts the skip short, while a skip begun after the end throws.
            if (got <= 0) break;
            skipped += got;
        }
        return skipped;
    }

    int32_t available() override { return m_impl->available(); }
    void close() override {}

private:
    int32_t readSome(uint8_t* buffer, int32_t offset, int32_t length) {
        if (m_endOfStream) throw IOException("End of File");
        int32_t n = m_impl->read(buffer, offset, length);
        // While the stream is open the callers ask for at least one byte, so 0 means the end.
        if (n <= 0) {
            m_endOfStream = true;
            return -1;
        }
        return n;
    }

    Impl* m_impl;
    bool m_endOfStream = false;
};
