/*
 * Serves reads from a buffer that is refilled from the wrapped stream. Bytes from pos_ up to
 * count_ are still unread, and a markPos_ of -1 means no mark. While a mark is set, the bytes from
 * it onward are kept through refills, so reset can simply move pos_ back.
 */
#include "BufferedInputStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Throwable.h"

BufferedInputStream::BufferedInputStream(InputStream* in, int32_t bufferSize)
    : FilterInputStream(in), buf_(nullptr), size_(bufferSize) {
    if (bufferSize < 1) throw IllegalArgumentException("Buffer size <= 0");
    buf_ = new uint8_t[bufferSize];
}

BufferedInputStream::~BufferedInputStream() { delete[] buf_; }

// Called once the buffered bytes are used up. It makes room, then reads once; if nothing arrives,
// count_ equals pos_, which the callers take as the end.
void BufferedInputStream::fill() {
    if (markPos_ < 0) {
        pos_ = 0;
    } else if (markPos_ > 0) {
        // Moves the marked bytes to the front: with the mark at 100 and pos_ at 1500, 1400 bytes
        // are kept and 100 places become free.
        int32_t keep = pos_ - markPos_;
        std::memmove(buf_, buf_ + markPos_, static_cast<size_t>(keep));
        pos_ = keep;
        markPos_ = 0;
    } else if (pos_ >= size_) {
        if (size_ < markLimit_) {
            // Doubles up to the mark's limit: 1500 bytes with a limit of 4000 grow to 3000, then
            // to 4000.
            int32_t grown = static_cast<int32_t>(std::min<int64_t>(markLimit_, int64_t{pos_} * 2));
            uint8_t* bigger = new uint8_t[grown];
            std::memcpy(bigger, buf_, static_cast<size_t>(pos_));
            delete[] buf_;
            buf_ = bigger;
            size_ = grown;
        } else {
            // The buffer already covers the read limit, so the mark is given up and reset will
            // throw.
            markPos_ = -1;
            pos_ = 0;
        }
    }
    count_ = pos_;
    int32_t n = in_->read(buf_, pos_, size_ - pos_);
    if (n > 0) count_ = pos_ + n;
}

int32_t BufferedInputStream::read() {
    if (pos_ >= count_) {
        fill();
        if (pos_ >= count_) throw IOException("End of File");
    }
    return buf_[pos_++];
}

int32_t BufferedInputStream::readOnce(uint8_t* buffer, int32_t offset, int32_t length) {
    int32_t avail = count_ - pos_;
    if (avail <= 0) {
        // Large reads bypass the buffer, but not under a mark, since those bytes could not be
        // replayed.
        if (length >= size_ && markPos_ < 0) return in_->read(buffer, offset, length);
        fill();
        avail = count_ - pos_;
        if (avail <= 0) return -1;
    }
    int32_t n = std::min(avail, length);
    std::memcpy(buffer + offset, buf_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int32_t BufferedInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) return 0;
    int32_t n = readOnce(buffer, offset, length);
    if (n <= 0) return n;
    // Go on only while the wrapped stream has data on hand: a connection reader must
    // not block for more than has arrived.
    try {
        while (n < length && in_->available() > 0) {
            int32_t more = readOnce(buffer, offset + n, length - n);
            if (more <= 0) break;
            n += more;
        }
    } catch (const IOException&) {
        // The bytes copied so far are the answer; the failure shows on the next read.
    }
    return n;
}

int32_t BufferedInputStream::skip(int32_t n) {
    if (n <= 0) return 0;
    int32_t avail = count_ - pos_;
    int32_t inBuffer = std::min(avail, n);
    pos_ += inBuffer;
    if (inBuffer == n) return n;
    // Skipping 100 with 30 buffered asks the wrapped stream for 70; the result is smaller than n
    // when it skips fewer.
    int32_t rest = in_->skip(n - inBuffer);
    return inBuffer + std::max(rest, 0);
}

int32_t BufferedInputStream::available() {
    // Added in 64 bits and then capped, so the sum cannot overflow.
    int64_t total = int64_t{count_ - pos_} + std::max(in_->available(), 0);
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void BufferedInputStream::mark(int32_t readLimit) {
    markLimit_ = readLimit;
    markPos_ = pos_;
}

void BufferedInputStream::reset() {
    if (markPos_ < 0) throw IOException("Resetting to invalid mark");
    pos_ = markPos_;
}

bool BufferedInputStream::markSupported() { return true; }
