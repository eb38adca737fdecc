/*
 * Forwards to an implementation that the factory creates and takes back, so the destructor returns
 * impl_ there instead of deleting it.
 */
#include "Signal.h"

#include "SynchronizedImplFactory.h"

Signal::Signal() : impl_(SynchronizedImplFactory::getFactory()->createSignalImpl()) {}

Signal::~Signal() { SynchronizedImplFactory::getFactory()->destroySignalImpl(impl_); }

int Signal::set() { return impl_->set(); }

int Signal::reset() { return impl_->reset(); }

int Signal::wait() { return impl_->wait(0xFFFFFFFFu); }

int Signal::waitTimeout(uint32_t timeoutMs) { return impl_->wait(timeoutMs); }
