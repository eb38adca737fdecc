/*
 * Puts bytes into the shared ring on behalf of the pipe's writer. Each write locks, lets
 * waitForRoom block while the ring is full, copies, advances writePos and sets the data signal. A
 * block larger than the free room goes in as several pieces, and transferFrom feeds such writes
 * from another stream.
 */
#include "CircularByteArrayOutputStream.h"

#include <algorithm>
#include <cstring>

#include "CircularByteArray.h"
#include "InputStream.h"
#include "Mutex.h"
#include "Signal.h"
#include "Throwable.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kOutputWaitMs = 60000;

using HeldLock = CircularByteArray::HeldLock;

}  // namespace

CircularByteArrayOutputStream::~CircularByteArrayOutputStream() = default;

void CircularByteArrayOutputStream::attach(Mutex* lock, Signal* roomSignal, Signal* dataSignal,
                                           CircularByteArray* ring) {
    lock_ = lock;
    roomSignal_ = roomSignal;
    dataSignal_ = dataSignal;
    ring_ = ring;
}

void CircularByteArrayOutputStream::waitForRoom() {
    for (;;) {
        if (ring_->buffer == nullptr) CircularByteArray::peerTerminated();
        // Bytes written after close would reach a reader that was already told the data ended.
        if (ring_->outputClosed) CircularByteArray::streamClosed();
        if (ring_->room() > 0) return;
        // Nobody will make room any more.
        if (ring_->inputClosed) CircularByteArray::peerTerminated();
        // The reader frees bytes under the lock and sets this signal afterwards, so room made
        // after this reset raises it again.
        roomSignal_->reset();
        lock_->unlock();
        int r;
        try {
            r = roomSignal_->waitTimeout(veltrane::TimeScale::scaled(kOutputWaitMs));
        } catch (...) {
            // Retaken because the caller's HeldLock unlocks as the exception passes through.
            lock_->lock();
            throw;
        }
        lock_->lock();
        if (r == 258) throw IOException("Output buffer full timeout.");
        if (r != 0) throw IOException("Output buffer full wait error.");
    }
}

void CircularByteArrayOutputStream::write(int32_t b) {
    if (ring_ == nullptr || ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    HeldLock held(lock_);
    waitForRoom();
    ring_->buffer[ring_->writePos] = static_cast<uint8_t>(b);
    if (++ring_->writePos == ring_->capacity) ring_->writePos = 0;
    held.unlock();
    dataSignal_->set();
}

void CircularByteArrayOutputStream::write(const uint8_t* buffer, int32_t offset, int32_t length) {
    // An empty write returns before any check, so it raises no error even on a closed or
    // terminated pipe.
    if (length < 1) return;
    if (ring_ == nullptr || ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    HeldLock held(lock_);
    const uint8_t* src = buffer + offset;
    uint32_t left = static_cast<uint32_t>(length);
    while (left > 0) {
        waitForRoom();
        // Measured after the wait, which may have given up the lock and let the reader move. With
        // capacity 8, readPos 3 and writePos 6, room is 4: 2 bytes go to the end, 2 to the start,
        // and writePos becomes 10 - 8 = 2, one behind readPos, which means full. If a later wait
        // throws, the pieces already copied stay in the ring.
        uint32_t n = std::min(left, ring_->room());
        uint32_t first = std::min(n, ring_->capacity - ring_->writePos);
        std::memcpy(ring_->buffer + ring_->writePos, src, first);
        if (n > first) std::memcpy(ring_->buffer, src + first, n - first);
        ring_->writePos += n;
        if (ring_->writePos >= ring_->capacity) ring_->writePos -= ring_->capacity;
        src += n;
        left -= n;
        // Publish each piece: the reader may be waiting for it to make room.
        dataSignal_->set();
    }
}

int32_t CircularByteArrayOutputStream::transferFrom(InputStream& in, int32_t n) {
    if (ring_ == nullptr || ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    // The source may block: read it without the ring's lock, into scratch space rather
    // than the ring, which the creator may tear down meanwhile.
    uint8_t scratch[4096];
    int32_t moved = 0;
    while (moved < n) {
        // Asks for no more than is still owed, so nothing beyond n is taken from the source. For n
        // = 10000 and full reads the pieces are 4096, 4096 and 1808.
        int32_t got = in.read(scratch, 0, std::min<int32_t>(n - moved, sizeof scratch));
        if (got <= 0) break;
        // Takes the lock itself, so it must not be held here.
        write(scratch, 0, got);
        moved += got;
    }
    return moved;
}

void CircularByteArrayOutputStream::close() {
    if (ring_ == nullptr) return;
    HeldLock held(lock_);
    ring_->outputClosed = true;
    dataSignal_->set();
    roomSignal_->set();
}
