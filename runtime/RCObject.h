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
    int addRef();
    // The new count; at 0 the object is handed to deleteThis. -1 when
    // destroying the object threw.
    int release();

    // Called once when the count falls to 0; deletes the object by default.
    virtual void deleteThis();

private:
    std::atomic<int32_t> count_{0};
    std::atomic<bool> referencedOnce_{false};
};

}  // namespace veltrane
