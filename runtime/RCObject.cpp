#include "RCObject.h"

namespace veltrane {

namespace {
// The count of an object that has fallen to 0: far enough below 0 that no
// number of refused references brings it back up.
constexpr int32_t kDead = INT32_MIN / 2;
}  // namespace

RCObject::~RCObject() {
    count_.store(0, std::memory_order_relaxed);
    referencedOnce_.store(false, std::memory_order_relaxed);
}

int RCObject::addRefFound(int32_t previous) {
    // One increment decides; the test is on what it found. A holder's
    // reference finds a positive count, a new object 0 (its first reference),
    // and a dead object a count far below 0: the last release takes the count
    // from 1 straight to that, so no reference ever finds a dying object live.
    if (previous > 0) return previous + 1;
    if (previous == 0) {
        referencedOnce_.store(true, std::memory_order_release);
        return 1;
    }
    // Refused: -1 and 0 in turn, both below 1.
    return ((previous - kDead) & 1) == 0 ? -1 : 0;
}

int RCObject::releaseFrom(int32_t c) {
    for (;;) {
        if (c == 1) {
            // The last reference: dead at once, never passing through 0.
            if (count_.compare_exchange_weak(c, kDead, std::memory_order_acq_rel, std::memory_order_relaxed))
                break;
            continue;
        }
        if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return c - 1;
    }
    try {
        deleteThis();
    } catch (...) {
        return -1;
    }
    return 0;
}

void RCObject::deleteThis() { delete this; }

}  // namespace veltrane
