#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "SynchronizedImpl.h"

// Manual-reset event: a flag, its mutex and a condition on the monotonic clock.
class SignalImplPthread : public SignalImpl {
public:
    SignalImplPthread();
    // Sets the flag and waits until every waiter has left before tearing down.
    ~SignalImplPthread() override;
    SignalImplPthread(const SignalImplPthread&) = delete;
    SignalImplPthread& operator=(const SignalImplPthread&) = delete;

    int set() override;
    int reset() override;
    int wait(uint32_t timeoutMs) override;
    bool isSet() override;

    // Threads inside wait right now.
    int32_t waiting();

private:
    pthread_mutex_t mutex_;
    pthread_cond_t changed_;
    bool flag_ = false;
    // The flag as seen without the mutex, for waiters that spin before they sleep.
    std::atomic<bool> seen_{false};
    bool closing_ = false;
    int32_t waiters_ = 0;
};
