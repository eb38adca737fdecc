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

int RCObject::addRef() {
    // One increment decides; the test is on what it found. A holder's
    // reference finds a positive count. A count of 0 is either a new object
    // (its first reference) or one whose last release is under way, and a
    // dead object's count stays far below 0: both are refused.
    const int32_t previous = count_.fetch_add(1, std::memory_order_acq_rel);
    if (previous > 0) return previous + 1;
    if (previous == 0 && !referencedOnce_.exchange(true, std::memory_order_acq_rel)) return 1;
    // Refused: -1 and 0 in turn, both below 1.
    return previous == 0 || ((previous - kDead) & 1) == 0 ? -1 : 0;
}

int RCObject::release() {
    int32_t n = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n != 0) return n;
    // Whatever a refused reference added in the meantime is overwritten.
    count_.store(kDead, std::memory_order_release);
    try {
        deleteThis();
    } catch (...) {
        return -1;
    }
    return 0;
}

void RCObject::deleteThis() { delete this; }

}  // namespace veltrane
