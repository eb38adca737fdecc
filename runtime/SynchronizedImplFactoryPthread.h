/*
 * Declares the factory used when no other is installed. A created object belongs to the caller
 * until it goes back to the matching destroy method.
 */
#pragma once

#include "SynchronizedImplFactory.h"

// The POSIX-threads back ends.
class SynchronizedImplFactoryPthread : public SynchronizedImplFactory {
public:
    MutexImpl* createMutexImpl() override;
    void destroyMutexImpl(MutexImpl* impl) override;
    SignalImpl* createSignalImpl() override;
    void destroySignalImpl(SignalImpl* impl) override;
    SimpleTimerImpl* createSimpleTimerImpl() override;
    void destroySimpleTimerImpl(SimpleTimerImpl* impl) override;
    TimedMutexImpl* createTimedMutexImpl() override;
    void destroyTimedMutexImpl(TimedMutexImpl* impl) override;
};
