/*
 * Takes its lock from the factory and gives it back there.
 */
#include "Mutex.h"

#include "SynchronizedImplFactory.h"

Mutex::Mutex() : impl_(SynchronizedImplFactory::getFactory()->createMutexImpl()) {}

Mutex::~Mutex() { SynchronizedImplFactory::getFactory()->destroyMutexImpl(impl_); }
