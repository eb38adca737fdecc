/*
 * Answers the display side's questions about a session with fixed defaults until a real
 * implementation is installed. get() chooses between the two on each call, so a reference kept
 * from earlier does not follow a later install().
 */
#include "DisplaySessionAccess.h"

#include <atomic>

namespace {

DisplaySessionAccess g_none;
std::atomic<DisplaySessionAccess*> g_installed{nullptr};

}  // namespace

DisplaySessionAccess::~DisplaySessionAccess() = default;

bool DisplaySessionAccess::isSeamless(int32_t) { return false; }
bool DisplaySessionAccess::isMultiMonitor(int32_t) { return true; }
bool DisplaySessionAccess::getDisplayBounds(int32_t, DisplayRect&) { return false; }
void DisplaySessionAccess::updateMonitors(int32_t) {}
int32_t DisplaySessionAccess::getDcptSize(int32_t) { return 0; }
bool DisplaySessionAccess::isMetal(int32_t) { return false; }
int32_t DisplaySessionAccess::getKeyboardMode(int32_t) { return 0; }
void DisplaySessionAccess::setKeyboardMode(int32_t, int32_t) {}
bool DisplaySessionAccess::getLayoutText(int32_t, std::wstring&) { return false; }
bool DisplaySessionAccess::getBackingStoreFlag(int32_t) { return true; }

DisplaySessionAccess& DisplaySessionAccess::get() {
    // Acquire pairs with the release half of the exchange in install(), so a thread that sees the
    // new pointer also sees the object fully constructed.
    DisplaySessionAccess* installed = g_installed.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : g_none;
}

DisplaySessionAccess* DisplaySessionAccess::install(DisplaySessionAccess* access) {
    return g_installed.exchange(access, std::memory_order_acq_rel);
}
