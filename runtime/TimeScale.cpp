/*
 * Holds one process-wide factor and stretches or shrinks wait times by it, rounding up to whole
 * milliseconds.
 */
#include "TimeScale.h"

#include <atomic>
#include <cmath>

namespace veltrane {

namespace {
std::atomic<double> g_factor{1.0};
}

void TimeScale::set(double factor) {
    // Zero, negative and NaN factors fall back to 1.0.
    g_factor.store(factor > 0 ? factor : 1.0, std::memory_order_relaxed);
}

double TimeScale::get() { return g_factor.load(std::memory_order_relaxed); }

uint32_t TimeScale::scaled(uint32_t ms) {
    if (ms == 0 || ms == 0xFFFFFFFFu) return ms;
    double f = get();
    if (f == 1.0) return ms;
    double v = std::ceil(static_cast<double>(ms) * f);
    if (v < 1.0) return 1;
    // Kept one below 0xFFFFFFFF, so a long wait does not turn into one without limit.
    if (v >= 4294967294.0) return 0xFFFFFFFEu;
    return static_cast<uint32_t>(v);
}

}  // namespace veltrane
