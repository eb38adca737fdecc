/*
 * Holds one process-wide hand-over pointer; the release in install and the acquire in get let a
 * reader see the object as built before it was installed.
 */
#include "CS_MainThreadHandOver.h"

#include <atomic>

namespace {

std::atomic<CS_MainThreadHandOver*> g_handOver{nullptr};

}  // namespace

CS_ChannelEventRecord::~CS_ChannelEventRecord() = default;

CS_MainThreadHandOver::~CS_MainThreadHandOver() = default;

CS_MainThreadHandOver* CS_MainThreadHandOver::get() { return g_handOver.load(std::memory_order_acquire); }

CS_MainThreadHandOver* CS_MainThreadHandOver::install(CS_MainThreadHandOver* handOver) {
    return g_handOver.exchange(handOver, std::memory_order_acq_rel);
}
