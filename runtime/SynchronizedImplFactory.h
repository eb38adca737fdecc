#pragma once

#include "SynchronizedImpl.h"

// Makes the back ends of the synchronisation front classes. One process-wide
// instance; the POSIX-threads factory unless another was installed first.
class SynchronizedImplFactory {
public:
    virtual ~SynchronizedImplFactory() = default;

    virtual MutexImpl* createMutexImpl() = 0;
    virtual void destroyMutexImpl(MutexImpl* impl) = 0;
    virtual SignalImpl* createSignalImpl() = 0;
    virtual void destroySignalImpl(SignalImpl* impl) = 0;
    virtual SimpleTimerImpl* createSimpleTimerImpl() = 0;
    virtual void destroySimpleTimerImpl(SimpleTimerImpl* impl) = 0;
    virtual TimedMutexImpl* createTimedMutexImpl() = 0;
    virtual void destroyTimedMutexImpl(TimedMutexImpl* impl) = 0;

    // The installed factory; creates the POSIX-threads one on first use.
    static SynchronizedImplFactory* getFactory();
    // Installs another back end (not owned; it must outlive every front object).
    // Only before the first front object is made. Null goes back to the default.
    static void setFactory(SynchronizedImplFactory* factory);
};
