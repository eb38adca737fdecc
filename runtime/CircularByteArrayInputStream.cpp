/*
 * Takes bytes out of the shared ring on behalf of the pipe's reader. Both read methods lock, let
 * waitForData block until there is something to take, copy and advance readPos, then unlock and
 * set the room signal for a waiting writer. Skip and available use the same lock but do not wait
 * for data.
 */
#include "CircularByteArrayInputStream.h"

#include <algorithm>
#include <cstring>

#include "CircularByteArray.h"
#include "Mutex.h"
#include "Signal.h"
#include "Throwable.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kInputWaitMs = 10000;

using HeldLock = CircularByteArray::HeldLock;

}  // namespace

void CircularByteArrayInputStream::attach(Mutex* lock, Signal* roomSignal, Signal* dataSignal,
                                          CircularByteArray* ring) {
    lock_ = lock;
    roomSignal_ = roomSignal;
    dataSignal_ = dataSignal;
    ring_ = ring;
}

bool CircularByteArrayInputStream::waitForData() {
    // Called with the lock held once by the caller's HeldLock; the wait gives it up.
    for (;;) {
        if (ring_->buffer == nullptr) CircularByteArray::peerTerminated();
        // Tested before the closed flags, so bytes still buffered when the writer closes are
        // delivered before the end is reported.
        if (ring_->used() > 0) return true;
        if (ring_->inputClosed) CircularByteArray::streamClosed();
        if (ring_->outputClosed) return false;
        // Reset under the lock: a writer sets the signal only after publishing, so a
        // wake-up cannot be lost.
        dataSignal_->reset();
        // The writer needs this lock to add data. Each pass of the loop starts a new full wait.
        lock_->unlock();
        int r;
        try {
            r = dataSignal_->waitTimeout(veltrane::TimeScale::scaled(kInputWaitMs));
        } catch (...) {
            // The caller's HeldLock unlocks during unwinding, so the lock must be held again
            // before the exception leaves.
            lock_->lock();
            throw;
        }
        lock_->lock();
        if (r == 258) throw IOException("Input timeout.");
        if (r != 0) throw IOException("Input wait error.");
        // Checked again here because the loop tests for data first: a close during the wait is
        // reported even if bytes arrived too.
        if (ring_->inputClosed) CircularByteArray::streamClosed();
    }
}

int32_t CircularByteArrayInputStream::read() {
    if (ring_ == nullptr || ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    HeldLock held(lock_);
    if (!waitForData()) return -1;
    uint8_t b = ring_->buffer[ring_->readPos];
    if (++ring_->readPos == ring_->capacity) ring_->readPos = 0;
    held.unlock();
    // Set after the unlock, so a woken writer does not run straight into a lock still held here.
    roomSignal_->set();
    return b;
}

int32_t CircularByteArrayInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    if (length == 1) {
        int32_t c = read();
        if (c < 0) return -1;
        buffer[offset] = static_cast<uint8_t>(c);
        return 1;
    }
    if (length < 0) return 0;
    if (ring_ == nullptr || ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    HeldLock held(lock_);
    // Comes before the test for length 0, so an empty read also waits, and answers -1 at the end
    // of the data.
    if (!waitForData()) return -1;
    if (length == 0) return 0;
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(length), ring_->used());
    // The run up to the end of the buffer; the rest continues at index 0. With capacity 8, readPos
    // 6 and writePos 3, 5 bytes are used: 2 come from the end, 3 from the start, and readPos goes
    // from 11 back to 3.
    uint32_t first = std::min(n, ring_->capacity - ring_->readPos);
    std::memcpy(buffer + offset, ring_->buffer + ring_->readPos, first);
    if (n > first) std::memcpy(buffer + offset + first, ring_->buffer, n - first);
    ring_->readPos += n;
    if (ring_->readPos >= ring_->capacity) ring_->readPos -= ring_->capacity;
    held.unlock();
    roomSignal_->set();
    return static_cast<int32_t>(n);
}

int32_t CircularByteArrayInputStream::skip(int32_t n) {
    if (ring_ == nullptr) CircularByteArray::peerTerminated();
    HeldLock held(lock_);
    if (ring_->inputClosed) CircularByteArray::streamClosed();
    if (ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    if (n <= 0) return 0;
    uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(n), ring_->used());
    ring_->readPos += k;
    if (ring_->readPos >= ring_->capacity) ring_->readPos -= ring_->capacity;
    held.unlock();
    if (k > 0) roomSignal_->set();
    return static_cast<int32_t>(k);
}

int32_t CircularByteArrayInputStream::available() {
    if (ring_ == nullptr) CircularByteArray::peerTerminated();
    HeldLock held(lock_);
    if (ring_->buffer == nullptr) CircularByteArray::peerTerminated();
    uint32_t n = ring_->used();
    // Closing this end is reported only once the ring is empty; until then the count is still
    // answered.
    if (n == 0 && ring_->inputClosed) CircularByteArray::streamClosed();
    return static_cast<int32_t>(n);
}

void CircularByteArrayInputStream::close() {
    if (ring_ == nullptr) return;
    HeldLock held(lock_);
    ring_->inputClosed = true;
    dataSignal_->set();
    roomSignal_->set();
}
