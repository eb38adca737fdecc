#pragma once

#include "SynchronizedImpl.h"

// Recursive mutex: the holder may lock again and must unlock as often.
class Mutex {
public:
    Mutex();
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Blocks until the calling thread holds the mutex; 0 on success.
    int lock() { return impl_->lock(); }
    // Gives up one level; true when the back end succeeded.
    bool unlock() { return impl_->unlock(); }

private:
    MutexImpl* impl_;
};

// The lock that smart pointers, maps, streams and components own.
class CriticalSection : public Mutex {};
