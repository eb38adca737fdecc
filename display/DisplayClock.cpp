/*
 * Reads the time through one process-wide function pointer, swapped atomically, and falls back to
 * GetTickCount while that pointer is null.
 */
#include "DisplayClock.h"

#include <atomic>

#include "MACOSXUtil.h"

namespace {

std::atomic<DisplayClock::Source> g_source{nullptr};

}  // namespace

uint64_t DisplayClock::now() {
    Source source = g_source.load(std::memory_order_acquire);
    return source != nullptr ? source() : GetTickCount();
}

DisplayClock::Source DisplayClock::setSource(Source source) {
    return g_source.exchange(source, std::memory_order_acq_rel);
}
