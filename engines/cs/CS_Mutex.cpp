/*
 * Forwards locking to an owned timed mutex and tells whether the caller holds it from its
 * recursion count and owner.
 */
#include "CS_Mutex.h"

#include <pthread.h>

#include "TimedMutex.h"

CS_Mutex::CS_Mutex() : m_mutex(new TimedMutex()) {}

CS_Mutex::~CS_Mutex() = default;

int CS_Mutex::lock(uint32_t timeoutMs) { return m_mutex->lock(timeoutMs); }

bool CS_Mutex::unlock() { return m_mutex->unlock(); }

bool CS_Mutex::isHeldByCaller() const {
    return m_mutex->getRecursionCount() > 0 && pthread_equal(m_mutex->getOwner(), pthread_self());
}
