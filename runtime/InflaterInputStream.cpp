/*
 * Reads compressed bytes from the wrapped stream, inflates them into an output buffer and copies
 * from there to the caller. pos_ and pending_ mark the part of that buffer not yet handed out, and
 * it is refilled only when pending_ is 0. fill may read the wrapped stream, while inflateHeld uses
 * only input that the inflater already has. A read starts with the first and tops up with the
 * second, so it does not block once it has bytes to return.
 */
#include "InflaterInputStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Throwable.h"

namespace {

constexpr int32_t kDefaultBufferSize = 4096;

// Reads and available report corrupt data as a plain Exception that keeps the message.
[[noreturn]] void rethrowAsException(const DataFormatException& e) {
    throw Exception(e.getMessage() != nullptr ? e.getMessage() : "Invalid ZLIB data format");
}

}  // namespace

InflaterInputStream::InflaterInputStream(InputStream* in, Inflater* inflater, int32_t bufferSize)
    : FilterInputStream(in), inf_(inflater), size_(bufferSize) {
    // inf_ already owns the inflater here, so it is freed even when the size is refused.
    if (bufferSize < 1) throw IllegalArgumentException("Buffer size <= 0");
    if (!inf_) inf_ = std::make_unique<Inflater>();
    inBuf_.reset(new uint8_t[bufferSize]);
    // Half a page off the page-aligned zlib window (see Inflater): whole-page match
    // distances then copy without 4K-aliasing stalls.
    size_t block = (static_cast<size_t>(bufferSize) + 2048 + 4095) & ~size_t{4095};
    // The size includes the 2048-byte shift and is rounded up to whole pages: a buffer of 4096
    // gets a block of 8192.
    outBlock_.reset(static_cast<uint8_t*>(std::aligned_alloc(4096, block)));
    if (!outBlock_) throw std::bad_alloc();
    outBuf_ = outBlock_.get() + 2048;
}

InflaterInputStream::InflaterInputStream(InputStream* in, Inflater* inflater)
    : InflaterInputStream(in, inflater, kDefaultBufferSize) {}

InflaterInputStream::InflaterInputStream(InputStream* in, int32_t bufferSize)
    : InflaterInputStream(in, nullptr, bufferSize) {}

InflaterInputStream::InflaterInputStream(InputStream* in)
    : InflaterInputStream(in, nullptr, kDefaultBufferSize) {}

InflaterInputStream::~InflaterInputStream() = default;

int32_t InflaterInputStream::fill() { return fill(true); }

int32_t InflaterInputStream::fill(bool wait) {
    // Bytes still pending would be lost here, so callers make sure that there are none.
    pos_ = 0;
    pending_ = 0;
    for (;;) {
        int32_t before = inf_->getRemaining();
        // Inflates before reading, because input taken earlier may expand to more than one output
        // buffer.
        int32_t n = inf_->inflate(outBuf_, 0, size_);
        if (n > 0) {
            pending_ = n;
            return n;
        }
        bool ended = inf_->finished();
        // Unused input stays in the inflater, so a zlib stream that follows in the same buffer is
        // decoded on the next round.
        if (ended) inf_->twiddle();
        if (inf_->needsDictionary()) throw Exception("Invalid ZLIB data format");
        if (inf_->needsInput()) {
            // A waiting read takes whatever the stream hands out; only a read that
            // must not block asks first how much is there.
            int32_t want = size_;
            if (!wait) {
                int32_t avail = in_->available();
                if (avail <= 0) return 0;
                want = std::min(avail, size_);
            }
            int32_t got = in_->read(inBuf_.get(), 0, want);
            // The total is 0 before the first compressed byte and again after twiddle, which is
            // how the gap between two streams is recognised.
            if (got < 0) {
                // Between two zlib streams the data may end; inside one it may not.
                if (inf_->getTotalIn() == 0) return -1;
                throw EOFException("Unexpected end of ZLIB input stream");
            }
            lastRead_ = got;
            if (got == 0 && !wait) return 0;
            inf_->setInput(inBuf_.get(), 0, got, size_);
        } else if (!ended && inf_->getRemaining() == before) {
            // zlib neither used input nor produced output: it would do the same forever.
            throw Exception("Invalid ZLIB data format");
        }
    }
}

int32_t InflaterInputStream::inflateHeld() {
    pos_ = 0;
    pending_ = 0;
    // Moving on to the next stream and reporting a missing dictionary are left to fill.
    if (inf_->finished() || inf_->needsDictionary()) return 0;
    int32_t n = inf_->inflate(outBuf_, 0, size_);
    if (n > 0) pending_ = n;
    return n > 0 ? n : 0;
}

int32_t InflaterInputStream::read() {
    uint8_t b;
    return read(&b, 0, 1) == 1 ? b : -1;
}

int32_t InflaterInputStream::read(uint8_t* buffer, int32_t length) { return read(buffer, 0, length); }

int32_t InflaterInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (length < 1) {
        try {
            // An empty read still decompresses ahead, without waiting, when nothing is pending.
            if (length == 0 && pending_ == 0) fill(false);
        } catch (const DataFormatException& e) {
            rethrowAsException(e);
        }
        return 0;
    }
    int32_t copied = 0;
    while (copied < length) {
        if (pending_ == 0) {
            int32_t r;
            try {
                // With 4096-byte buffers, a read of 10000 can take 4096 from fill, then 4096 and
                // 1808 from inflateHeld, leaving 2288 pending. If the held input runs out earlier,
                // the read returns short.
                r = copied == 0 ? fill(true) : inflateHeld();
            } catch (const DataFormatException& e) {
                if (copied > 0) break;  // the bytes in hand first; the failure repeats on the next read
                rethrowAsException(e);
            } catch (const Exception&) {
                if (copied > 0) break;
                throw;
            }
            if (r <= 0) {
                if (r < 0 && copied == 0) return -1;
                break;
            }
        }
        int32_t n = std::min(pending_, length - copied);
        std::memcpy(buffer + offset + copied, outBuf_ + pos_, static_cast<size_t>(n));
        pos_ += n;
        pending_ -= n;
        copied += n;
    }
    return copied;
}

int32_t InflaterInputStream::skip(int32_t n) {
    uint8_t scratch[4096];
    int32_t total = 0;
    while (total < n) {
        // Skipped bytes have to be decompressed too, as zlib needs the whole input in order.
        int32_t r = read(scratch, 0, std::min<int32_t>(n - total, sizeof scratch));
        if (r <= 0) break;
        total += r;
    }
    return total;
}

int32_t InflaterInputStream::available() {
    if (pending_ == 0) {
        try {
            fill(false);
        } catch (const DataFormatException& e) {
            rethrowAsException(e);
        }
    }
    // Adds decompressed and compressed bytes, so the sum is a hint and not the exact number that
    // can be read.
    return pending_ + inf_->getRemaining();
}

// Bypasses the wrapped stream's marks: rewinding the compressed bytes would not rewind zlib's
// state.
void InflaterInputStream::mark(int32_t readLimit) { InputStream::mark(readLimit); }

void InflaterInputStream::reset() { InputStream::reset(); }

bool InflaterInputStream::markSupported() { return InputStream::markSupported(); }
