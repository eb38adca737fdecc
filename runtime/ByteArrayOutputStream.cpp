/*
 * Appends bytes at count_ in one contiguous buffer. Both basic write methods compare the size they
 * need with capacity_ first, and call grow only when it does not fit. grow replaces a buffer the
 * stream owns and throws for a caller's buffer. owned_ also decides whether the destructor frees
 * the memory, and setBuffer clears it.
 */
#include "ByteArrayOutputStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "Throwable.h"

namespace {
constexpr int64_t kMaxSize = std::numeric_limits<int32_t>::max();
}

ByteArrayOutputStream::ByteArrayOutputStream() : ByteArrayOutputStream(32) {}

ByteArrayOutputStream::ByteArrayOutputStream(int32_t capacity)
    : buffer_(new uint8_t[std::max(capacity, 1)]), capacity_(std::max(capacity, 1)), owned_(true) {}

// A null buffer gets capacity 0, so the first byte written ends in grow's exception instead of a
// store through null.
ByteArrayOutputStream::ByteArrayOutputStream(uint8_t* buffer, int32_t capacity)
    : buffer_(buffer), capacity_(buffer != nullptr ? std::max(capacity, 0) : 0), owned_(false) {}

ByteArrayOutputStream::~ByteArrayOutputStream() {
    if (owned_) delete[] buffer_;
}

// Takes the larger of needed and proposed, capped at kMaxSize. With 30 of 32 bytes used, writing
// 100 more needs 130 while doubling proposes 64, so 130 is allocated. Pointers obtained earlier
// from getBuffer dangle afterwards.
void ByteArrayOutputStream::grow(int64_t needed, int64_t proposed) {
    if (!owned_) throw IOException("Exceeds length of unowned buffer");
    // Sizes are signed 32-bit: never let the doubling pass that.
    if (needed > kMaxSize) throw IOException("ByteArrayOutputStream size limit exceeded");
    int64_t capacity = std::min(std::max(proposed, needed), kMaxSize);
    // Allocated before the old buffer is freed: if new throws, the stream still holds its bytes.
    uint8_t* bigger = new uint8_t[static_cast<size_t>(capacity)];
    if (count_ > 0) std::memcpy(bigger, buffer_, static_cast<size_t>(count_));
    delete[] buffer_;
    buffer_ = bigger;
    capacity_ = static_cast<int32_t>(capacity);
}

void ByteArrayOutputStream::write(int32_t b) {
    if (count_ >= capacity_) grow(int64_t{count_} + 1, int64_t{capacity_} * 2);
    buffer_[count_++] = static_cast<uint8_t>(b);
}

void ByteArrayOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) return;
    int64_t needed = int64_t{count_} + length;
    if (needed > capacity_) grow(needed, int64_t{capacity_} * 2);
    const uint8_t* src = buffer + offset;
    uint8_t* dst = buffer_ + count_;
    // Compact integers and shorts arrive in pieces of a few bytes: skip memcpy's set-up.
    if (length <= 8) {
        for (int32_t i = 0; i < length; ++i) dst[i] = src[i];
    } else {
        std::memcpy(dst, src, static_cast<size_t>(length));
    }
    count_ = static_cast<int32_t>(needed);
}

void ByteArrayOutputStream::writeTo(OutputStream& out) { out.write(buffer_, 0, count_); }

uint8_t* ByteArrayOutputStream::getBuffer(int32_t* capacity) const {
    if (capacity != nullptr) *capacity = capacity_;
    return buffer_;
}

bool ByteArrayOutputStream::setBuffer(uint8_t* buffer, int32_t capacity) {
    if (buffer == nullptr || count_ != 0) return false;
    // When the caller installs the stream's own buffer, it is kept, and freeing it passes to the
    // caller.
    if (owned_ && buffer != buffer_) delete[] buffer_;
    buffer_ = buffer;
    capacity_ = std::max(capacity, 0);
    owned_ = false;
    return true;
}
