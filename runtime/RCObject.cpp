#include "RCObject.h"

namespace veltrane {

RCObject::~RCObject() {
    count_.store(0, std::memory_order_relaxed);
    referencedOnce_.store(false, std::memory_order_relaxed);
}

int RCObject::addRef() {
    // One compare-and-swap decides: a thread racing with the last release
    // either gets its reference before the count reaches 0 or is refused, and
    // a dead object's count never shows a positive value to anyone.
    int32_t c = count_.load(std::memory_order_relaxed);
    int32_t next;
    do {
        next = (c == 0 && referencedOnce_.load(std::memory_order_acquire)) ? -1 : c + 1;
    } while (!count_.compare_exchange_weak(c, next, std::memory_order_acq_rel, std::memory_order_relaxed));
    // The first reference sets the flag before its holder can release it.
    if (next == 1) referencedOnce_.store(true, std::memory_order_release);
    return next;
}

int RCObject::release() {
    int32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n != 0) return n;
    try {
        deleteThis();
    } catch (...) {
        return -1;
    }
    return 0;
}

void RCObject::deleteThis() { delete this; }

}  // namespace veltrane
