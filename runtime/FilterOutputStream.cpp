/*
 * Hands each call on to the wrapped stream and keeps no bytes itself, so nothing is left to write
 * when it is destroyed.
 */
#include "FilterOutputStream.h"

FilterOutputStream::FilterOutputStream(OutputStream* out) : out_(out) {}

// Neither flushes nor closes the wrapped stream.
FilterOutputStream::~FilterOutputStream() { out_ = nullptr; }

void FilterOutputStream::write(int32_t b) { out_->write(b); }

void FilterOutputStream::write(const uint8_t* buffer, int32_t length) { write(buffer, 0, length); }

void FilterOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    out_->write(buffer, offset, length);
}

void FilterOutputStream::flush() { out_->flush(); }

void FilterOutputStream::close() { out_->close(); }
