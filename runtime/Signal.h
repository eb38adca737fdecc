#pragma once

#include <cstdint>

#include "SynchronizedImpl.h"

// Manual-reset event. A wait answers 0 once the signal is set, 258 when the
// time ran out and any other value on a wait error; 0 ms polls and 0xFFFFFFFF
// waits without limit. The signal stays set until reset.
class Signal {
public:
    Signal();
    // Wakes the threads still waiting (they answer 0) before it goes.
    virtual ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Sets the flag and wakes every waiter; answers 1.
    int set();
    // Clears the flag; answers 1.
    int reset();
    // Waits without limit.
    int wait();
    int wait(uint32_t timeoutMs) { return waitTimeout(timeoutMs); }
    int waitTimeout(uint32_t timeoutMs);

private:
    SignalImpl* impl_;
};
