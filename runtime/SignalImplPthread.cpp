#include "SignalImplPthread.h"

#include "Futex.h"

using futex::toTimespec;

SignalImplPthread::~SignalImplPthread() {
    closing_.store(true);
    state_.fetch_or(kSet);
    futex::wakeAll(state_);
    // A waiter on its way out may miss the closing flag and leave without a
    // wake; the short slices keep that from holding the destructor up.
    const timespec slice = toTimespec(std::chrono::milliseconds(1));
    for (uint32_t s; ((s = state_.load()) / kWaiter) > 0;) futex::wait(state_, s, &slice);
}

int SignalImplPthread::set() {
    if (state_.fetch_or(kSet) / kWaiter > 0) futex::wakeAll(state_);
    return 1;
}

int SignalImplPthread::reset() {
    state_.fetch_and(~kSet);
    return 1;
}

int SignalImplPthread::wait(uint32_t timeoutMs) {
    if ((state_.load(std::memory_order_acquire) & kSet) != 0) return 0;
    if (timeoutMs == 0) return 258;
    const bool unlimited = timeoutMs == 0xFFFFFFFFu;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint32_t seen = state_.fetch_add(kWaiter) + kWaiter;
    int answer = 0;
    while ((seen & kSet) == 0) {
        timespec relative;
        const timespec* limit = nullptr;
        if (!unlimited) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::nanoseconds::zero()) {
                answer = 258;
                break;
            }
            relative = toTimespec(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
            limit = &relative;
        }
        // Sleeps only while the word is what was seen: a set (or another waiter
        // coming or going) in between sends the look round again.
        int rc = futex::wait(state_, seen, limit);
        if (rc != 0 && rc != EAGAIN && rc != EINTR && rc != ETIMEDOUT) {
            answer = rc;
            break;
        }
        seen = state_.load();
    }
    // Set just as the time ran out counts as set.
    if ((state_.load() & kSet) != 0) answer = 0;
    // Read before leaving: once the count is down the destructor may free this.
    const bool closing = closing_.load();
    if (state_.fetch_sub(kWaiter) / kWaiter == 1 && closing) futex::wakeAll(state_);
    return answer;
}

int32_t SignalImplPthread::waiting() { return static_cast<int32_t>(state_.load() / kWaiter); }
