/*
 * Derives the private event numbers from one atomic base by fixed offsets: with base 32768 the
 * executor's event is 32772.
 */
#include "CustomEventTypes.h"

#include <atomic>

namespace {

std::atomic<uint32_t> g_base{CustomEventTypes::kNone};

// An unset base is passed through unchanged, because kNone + 1 would wrap to 0 and look like a
// real event number.
uint32_t offset(uint32_t n) {
    uint32_t base = g_base.load(std::memory_order_acquire);
    return base == CustomEventTypes::kNone ? CustomEventTypes::kNone : base + n;
}

}  // namespace

void CustomEventTypes::setBase(uint32_t base) { g_base.store(base, std::memory_order_release); }
uint32_t CustomEventTypes::getBase() { return g_base.load(std::memory_order_acquire); }
uint32_t CustomEventTypes::channelEvent() { return offset(0); }
uint32_t CustomEventTypes::uiRequestEvent() { return offset(1); }
uint32_t CustomEventTypes::operationMarkerEvent() { return offset(2); }
uint32_t CustomEventTypes::startEvent() { return offset(3); }
uint32_t CustomEventTypes::executorEvent() { return offset(4); }
