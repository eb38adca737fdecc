#pragma once

#include "Mutex.h"

// Scoped lock: holds the mutex from construction to destruction.
class Synchronized {
public:
    explicit Synchronized(Mutex& mutex) : mutex_(&mutex) { mutex_->lock(); }
    // A null mutex locks nothing.
    explicit Synchronized(Mutex* mutex) : mutex_(mutex) {
        if (mutex_ != nullptr) mutex_->lock();
    }
    ~Synchronized() {
        if (mutex_ != nullptr) mutex_->unlock();
    }
    Synchronized(const Synchronized&) = delete;
    Synchronized& operator=(const Synchronized&) = delete;

private:
    Mutex* mutex_;
};
