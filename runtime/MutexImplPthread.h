/*
 * Adapts pthread locking to the MutexImpl interface: lock passes on pthread's error number, unlock
 * reduces it to true or false.
 */
#pragma once

#include <pthread.h>

#include "SynchronizedImpl.h"

// Recursive pthread mutex.
class MutexImplPthread : public MutexImpl {
public:
    MutexImplPthread();
    ~MutexImplPthread() override;
    MutexImplPthread(const MutexImplPthread&) = delete;
    MutexImplPthread& operator=(const MutexImplPthread&) = delete;

    int lock() override;
    bool unlock() override;

private:
    pthread_mutex_t mutex_;
};
