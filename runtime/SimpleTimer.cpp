/*
 * Gets its stopwatch from the factory and returns it there on destruction.
 */
#include "SimpleTimer.h"

#include "SynchronizedImplFactory.h"

SimpleTimer::SimpleTimer() : impl_(SynchronizedImplFactory::getFactory()->createSimpleTimerImpl()) {}

SimpleTimer::~SimpleTimer() { SynchronizedImplFactory::getFactory()->destroySimpleTimerImpl(impl_); }
