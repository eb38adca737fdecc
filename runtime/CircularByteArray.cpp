/*
 * Implements the pipe ring's storage, its scoped lock and the two failures its ends report.
 */
#include "CircularByteArray.h"

#include "Mutex.h"
#include "Throwable.h"

CircularByteArray::CircularByteArray(uint32_t capacity) : capacity(capacity), buffer(nullptr) {
    // One slot stays empty to tell full from empty, so a capacity of 1 could hold nothing.
    if (capacity < 2) throw IllegalArgumentException("CircularByteArray capacity < 2");
    buffer = new uint8_t[capacity];
}

CircularByteArray::~CircularByteArray() { delete[] buffer; }

void CircularByteArray::terminate() {
    delete[] buffer;
    // The null pointer is what both ends test to detect the teardown.
    buffer = nullptr;
    readPos = 0;
    writePos = 0;
}

CircularByteArray::HeldLock::HeldLock(Mutex* m) : m_(m) { m_->lock(); }

CircularByteArray::HeldLock::~HeldLock() {
    if (held_) m_->unlock();
}

void CircularByteArray::HeldLock::unlock() {
    // Cleared first so the destructor does not unlock again.
    held_ = false;
    m_->unlock();
}

void CircularByteArray::peerTerminated() { throw IOException("The peer has terminated."); }

void CircularByteArray::streamClosed() { throw IOException("The stream has been closed."); }
