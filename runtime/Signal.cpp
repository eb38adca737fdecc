#include "Signal.h"

#include <chrono>

#include "SynchronizedImplFactory.h"

Signal::Signal() : impl_(SynchronizedImplFactory::getFactory()->createSignalImpl()) {}

Signal::~Signal() { SynchronizedImplFactory::getFactory()->destroySignalImpl(impl_); }

int Signal::set() { return impl_->set(); }

int Signal::reset() { return impl_->reset(); }

int Signal::wait() { return impl_->wait(0xFFFFFFFFu); }

int Signal::waitTimeout(uint32_t timeoutMs) { return impl_->wait(timeoutMs); }

bool Signal::isSet() { return impl_->isSet(); }

int Signal::spinThenWait(uint32_t spinMicros, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::microseconds(spinMicros);
    for (uint32_t i = 0; spinMicros > 0; ++i) {
        if (impl_->isSet()) return 0;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        // The clock only now and then: the look at the flag is the cheap part.
        if ((i & 63) == 63 && std::chrono::steady_clock::now() - start >= budget) break;
    }
    return impl_->wait(timeoutMs);
}
