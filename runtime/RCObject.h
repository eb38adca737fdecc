#pragma once

#include <atomic>
#include <cstdint>

namespace veltrane {

// Intrusive, atomically counted base of every object that several threads may
// hold. Born with count 0; deleted through deleteThis by the thread whose
// release takes the count back to 0. A reference is never taken again after
// that: the object cannot be revived.
class RCObject {
public:
    RCObject() = default;
    // A copy is a new object with its own count.
    RCObject(const RCObject&) {}
    RCObject& operator=(const RCObject&) { return *this; }
    virtual ~RCObject();

    // The new count, or a value below 1 when the reference is refused because
    // the object had already fallen to 0 (-1 and 0 in turn). One atomic increment;
    // the last release marks the object dead in the same step that ends its count.
    int addRef() {
        // The common case, a holder's reference finding a positive count, is
        // decided here; a first or refused reference out of line.
        const int32_t previous = count_.fetch_add(1, std::memory_order_acq_rel);
        return previous > 0 ? previous + 1 : addRefFound(previous);
    }
    // The new count; at 0 the object is handed to deleteThis. -1 when
    // destroying the object threw.
    int release() {
        // A reference that is not the last is one exchange; the last one, and a
        // lost race, out of line.
        int32_t c = count_.load(std::memory_order_relaxed);
        if (c > 1 &&
            count_.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel, std::memory_order_relaxed))
            return c - 1;
        return releaseFrom(c);
    }

    // Called once when the count falls to 0; deletes the object by default.
    virtual void deleteThis();

private:
    int addRefFound(int32_t previous);
    int releaseFrom(int32_t c);

    std::atomic<int32_t> count_{0};
    std::atomic<bool> referencedOnce_{false};
};

}  // namespace veltrane
