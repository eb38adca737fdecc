/*
 * Allocates the POSIX back ends and hands them out as interface pointers. Each create has a
 * matching destroy that deletes through the interface, which works because the interfaces'
 * destructors are virtual.
 */
#include "SynchronizedImplFactoryPthread.h"

#include "MutexImplPthread.h"
#include "SignalImplPthread.h"
#include "SimpleTimerImplPthread.h"
#include "TimedMutexImplPthread.h"

MutexImpl* SynchronizedImplFactoryPthread::createMutexImpl() { return new MutexImplPthread(); }
// Accepts null, since delete on a null pointer does nothing; the other destroy methods behave the
// same.
void SynchronizedImplFactoryPthread::destroyMutexImpl(MutexImpl* impl) { delete impl; }

SignalImpl* SynchronizedImplFactoryPthread::createSignalImpl() { return new SignalImplPthread(); }
void SynchronizedImplFactoryPthread::destroySignalImpl(SignalImpl* impl) { delete impl; }

SimpleTimerImpl* SynchronizedImplFactoryPthread::createSimpleTimerImpl() {
    return new SimpleTimerImplPthread();
}
void SynchronizedImplFactoryPthread::destroySimpleTimerImpl(SimpleTimerImpl* impl) { delete impl; }

TimedMutexImpl* SynchronizedImplFactoryPthread::createTimedMutexImpl() { return new TimedMutexImplPthread(); }
void SynchronizedImplFactoryPthread::destroyTimedMutexImpl(TimedMutexImpl* impl) { delete impl; }
