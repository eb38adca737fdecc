#include "SynchronizedImplFactory.h"

#include <atomic>

#include "SynchronizedImplFactoryPthread.h"

namespace {

// Constant-initialised, so front objects made during static initialisation see it.
std::atomic<SynchronizedImplFactory*> g_installed{nullptr};

SynchronizedImplFactory* defaultFactory() {
    // Never destroyed: front objects with static storage may outlive any destructor order.
    static SynchronizedImplFactory* const factory = new SynchronizedImplFactoryPthread();
    return factory;
}

}  // namespace

SynchronizedImplFactory* SynchronizedImplFactory::getFactory() {
    SynchronizedImplFactory* f = g_installed.load(std::memory_order_acquire);
    return f != nullptr ? f : defaultFactory();
}

void SynchronizedImplFactory::setFactory(SynchronizedImplFactory* factory) {
    g_installed.store(factory, std::memory_order_release);
}
