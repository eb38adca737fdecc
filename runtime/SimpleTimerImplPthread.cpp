/*
 * Keeps just a start reading and subtracts it from a fresh one on demand.
 */
#include "SimpleTimerImplPthread.h"

#include "SynchronizedImplPthread.h"

SimpleTimerImplPthread::SimpleTimerImplPthread() : start_(now()) {}

uint32_t SimpleTimerImplPthread::now() {
    return static_cast<uint32_t>(SynchronizedImplPthread::monotonicMillis());
}

uint32_t SimpleTimerImplPthread::elapsed() const {
    return elapsedBetween(start_.load(std::memory_order_relaxed), now());
}

// Relaxed order suffices: the start value publishes no other data.
void SimpleTimerImplPthread::restart() { start_.store(now(), std::memory_order_relaxed); }
