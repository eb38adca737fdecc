/*
 * Hands each call on to the wrapped stream, whose results and exceptions come back unchanged. The
 * pointer is used without a null check, so the wrapped stream must exist for as long as calls are
 * made.
 */
#include "FilterInputStream.h"

FilterInputStream::FilterInputStream(InputStream* in) : in_(in) {}

// Forgets the pointer without closing the stream.
FilterInputStream::~FilterInputStream() { in_ = nullptr; }

int32_t FilterInputStream::read() { return in_->read(); }

int32_t FilterInputStream::read(uint8_t* buffer, int32_t length) { return read(buffer, 0, length); }

int32_t FilterInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    return in_->read(buffer, offset, length);
}

int32_t FilterInputStream::skip(int32_t n) { return in_->skip(n); }

int32_t FilterInputStream::available() { return in_->available(); }

void FilterInputStream::close() { in_->close(); }

void FilterInputStream::mark(int32_t readLimit) { in_->mark(readLimit); }

void FilterInputStream::reset() { in_->reset(); }

bool FilterInputStream::markSupported() { return in_->markSupported(); }
