#pragma once

#include <cstdint>

// Back-end interfaces behind the front classes Mutex, TimedMutex, Signal and
// SimpleTimer. Products of a SynchronizedImplFactory.

class MutexImpl {
public:
    virtual ~MutexImpl() = default;
    // Recursive; 0 on success.
    virtual int lock() = 0;
    // True when a level was given up.
    virtual bool unlock() = 0;
};

class TimedMutexImpl {
public:
    virtual ~TimedMutexImpl() = default;
    // 0 when taken, 258 when the timeout ran out, else an error number.
    // 0 ms only tries; 0xFFFFFFFF waits without limit.
    virtual int lock(uint32_t timeoutMs) = 0;
    // False when the caller does not hold the mutex.
    virtual bool unlock() = 0;
};

class SignalImpl {
public:
    virtual ~SignalImpl() = default;
    virtual int set() = 0;
    virtual int reset() = 0;
    // 0 when set, 258 on timeout, else an error number.
    virtual int wait(uint32_t timeoutMs) = 0;
};

class SimpleTimerImpl {
public:
    virtual ~SimpleTimerImpl() = default;
    virtual uint32_t elapsed() const = 0;
    virtual void restart() = 0;
};
