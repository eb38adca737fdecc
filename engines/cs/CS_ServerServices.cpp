/*
 * Keeps one process-wide, unowned pointer to the installed services in an atomic.
 */
#include "CS_ServerServices.h"

#include <atomic>

namespace {
std::atomic<CS_ServerServices*> g_services{nullptr};
}

CS_ServerServices::~CS_ServerServices() = default;

CS_ServerServices* CS_ServerServices::get() { return g_services.load(std::memory_order_acquire); }

void CS_ServerServices::install(CS_ServerServices* services) {
    // Pairs with the acquire load in get(): a thread that sees the pointer also sees the writes
    // made before installing.
    g_services.store(services, std::memory_order_release);
}
