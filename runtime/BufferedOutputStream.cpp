/*
 * Gathers small writes in a buffer and passes them on when the next one does not fit. The
 * destructor frees the buffer without writing it out, so flush or close must come before it.
 */
#include "BufferedOutputStream.h"

#include <cstring>

#include "Throwable.h"

BufferedOutputStream::BufferedOutputStream(OutputStream* out, int32_t bufferSize)
    : FilterOutputStream(out), buf_(nullptr), size_(bufferSize) {
    if (bufferSize < 1) throw IllegalArgumentException("Buffer size <= 0");
    buf_ = new uint8_t[bufferSize];
}

BufferedOutputStream::~BufferedOutputStream() { delete[] buf_; }

void BufferedOutputStream::flushBuffer() {
    if (count_ > 0) {
        out_->write(buf_, 0, count_);
        // Reset only after the write returned; if it throws, the bytes stay buffered.
        count_ = 0;
    }
}

void BufferedOutputStream::write(int32_t b) {
    if (count_ >= size_) flushBuffer();
    buf_[count_++] = static_cast<uint8_t>(b);
}

void BufferedOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) return;
    if (length >= size_) {
        // Earlier bytes go out first to keep the order; the large block then skips the buffer.
        flushBuffer();
        out_->write(buffer, offset, length);
        return;
    }
    if (length > size_ - count_) flushBuffer();
    std::memcpy(buf_ + count_, buffer + offset, static_cast<size_t>(length));
    count_ += length;
}

void BufferedOutputStream::flush() {
    flushBuffer();
    out_->flush();
}

void BufferedOutputStream::close() {
    try {
        flush();
    } catch (...) {
        // The wrapped stream is closed even when flushing fails, and the caller still gets the
        // flush error.
        out_->close();
        throw;
    }
    out_->close();
}
