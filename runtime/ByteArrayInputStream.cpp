/*
 * Serves bytes by moving pos_ through the array towards count_, so reads and skips continue where
 * the last one stopped. mark copies that position and reset puts it back.
 */
#include "ByteArrayInputStream.h"

#include <algorithm>
#include <cstring>

ByteArrayInputStream::ByteArrayInputStream(const uint8_t* data, int32_t length)
    : ByteArrayInputStream(data, 0, length) {}

// pos_ is initialised before count_, which is clamped against it: offset 10 with end 4 gives an
// empty stream, not a negative remainder.
ByteArrayInputStream::ByteArrayInputStream(const uint8_t* data, int32_t offset, int32_t end)
    : data_(data), pos_(std::max(offset, 0)), mark_(0), count_(std::max(end, pos_)) {}

int32_t ByteArrayInputStream::read() { return pos_ < count_ ? data_[pos_++] : -1; }

int32_t ByteArrayInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    // Tested before length, so at the end even a zero-length read answers -1.
    if (pos_ >= count_) return -1;
    int32_t n = std::min(length, count_ - pos_);
    if (n < 1) return 0;
    std::memcpy(buffer + offset, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
}

int32_t ByteArrayInputStream::skip(int32_t n) {
    int32_t k = std::min(n, count_ - pos_);
    if (k < 0) return 0;
    pos_ += k;
    return k;
}

int32_t ByteArrayInputStream::available() { return count_ - pos_; }

void ByteArrayInputStream::close() {}

void ByteArrayInputStream::mark(int32_t) { mark_ = pos_; }

void ByteArrayInputStream::reset() { pos_ = mark_; }

bool ByteArrayInputStream::markSupported() { return true; }
