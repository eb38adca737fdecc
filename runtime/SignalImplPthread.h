#pragma once

#include <atomic>
#include <cstdint>

#include "SynchronizedImpl.h"

// Manual-reset event on one futex word: no mutex, so a woken waiter never has
// to take a lock back from its waker, and a set with nobody waiting stays in
// user space. Waits measure their time on the monotonic clock.
class SignalImplPthread : public SignalImpl {
public:
    SignalImplPthread() = default;
    // Sets the flag and waits until every waiter has left before tearing down.
    ~SignalImplPthread() override;
    SignalImplPthread(const SignalImplPthread&) = delete;
    SignalImplPthread& operator=(const SignalImplPthread&) = delete;

    int set() override;
    int reset() override;
    int wait(uint32_t timeoutMs) override;

    // Threads inside wait right now.
    int32_t waiting();

private:
    // Bit 0 the flag, the rest the number of waiters: a set reads the count in
    // the same step that sets the flag, so it never touches the signal after a
    // waiter could have seen it set (and freed it).
    static constexpr uint32_t kSet = 1;
    static constexpr uint32_t kWaiter = 2;
    std::atomic<uint32_t> state_{0};
    std::atomic<bool> closing_{false};
};
