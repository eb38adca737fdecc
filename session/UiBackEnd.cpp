/*
 * Keeps the process-wide back end in one atomic pointer, which install swaps in a single step and
 * get reads without a lock.
 */
#include "UiBackEnd.h"

#include <atomic>

#include "ReconnectBoxView.h"

namespace {

std::atomic<UiBackEnd*> g_backEnd{nullptr};

}  // namespace

UiBackEnd::~UiBackEnd() = default;
ReconnectBoxView::~ReconnectBoxView() = default;

UiBackEnd* UiBackEnd::get() { return g_backEnd.load(std::memory_order_acquire); }

UiBackEnd* UiBackEnd::install(UiBackEnd* backEnd) {
    return g_backEnd.exchange(backEnd, std::memory_order_acq_rel);
}
