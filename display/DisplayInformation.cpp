/*
 * Hands out the installed display object, or a built-in one that reports no screens, so get() can
 * return a reference with no null case for callers.
 */
#include "DisplayInformation.h"

#include <atomic>

namespace {

DisplayInformation g_none;
std::atomic<DisplayInformation*> g_installed{nullptr};

}  // namespace

DisplayInformation::~DisplayInformation() = default;

int32_t DisplayInformation::getNumVideoDisplays() { return 0; }
bool DisplayInformation::getDisplayBounds(int32_t, Bounds&) { return false; }
bool DisplayInformation::getDisplayUsableBounds(int32_t, Bounds&) { return false; }
bool DisplayInformation::isCapsLockOn() { return false; }
void DisplayInformation::serviceInput() {}

DisplayInformation& DisplayInformation::get() {
    DisplayInformation* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_none;
}

// The displaced pointer comes back, null if none was installed, so a caller can restore it later.
DisplayInformation* DisplayInformation::install(DisplayInformation* information) {
    return g_installed.exchange(information, std::memory_order_acq_rel);
}
