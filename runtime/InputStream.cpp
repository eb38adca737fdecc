/*
 * Builds block reads and skips on the single-byte read, so that a source need only supply that
 * one. The remaining calls default to a stream with nothing buffered, nothing to close and no
 * marks.
 */
#include "InputStream.h"

#include <algorithm>

#include "Throwable.h"

InputStream::~InputStream() = default;

int32_t InputStream::read(uint8_t* buffer, int32_t length) { return read(buffer, 0, length); }

int32_t InputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) return 0;
    int32_t c = read();
    // Only a missing first byte gives -1; an end met later gives a short count.
    if (c < 0) return -1;
    buffer[offset] = static_cast<uint8_t>(c);
    int32_t n = 1;
    try {
        for (; n < length; ++n) {
            c = read();
            if (c < 0) break;
            buffer[offset + n] = static_cast<uint8_t>(c);
        }
    } catch (const IOException&) {
        // The bytes already stored are the answer; the failure shows on the next read.
    }
    return n;
}

int32_t InputStream::skip(int32_t n) {
    if (n < 1) return 0;
    uint8_t scratch[2048];
    // Makes a single read, so skip(5000) passes over at most 2048 bytes and callers must check the
    // answer.
    int32_t got = read(scratch, 0, std::min<int32_t>(n, sizeof scratch));
    return got > 0 ? got : 0;
}

int32_t InputStream::available() { return 0; }

void InputStream::close() {}

void InputStream::mark(int32_t) {}

void InputStream::reset() { throw IOException("mark/reset not supported"); }

bool InputStream::markSupported() { return false; }
