#include "SignalImplPthread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit word");

uint32_t* word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

// 0 when woken (or the word no longer held the value), else the errno.
int futexWait(std::atomic<uint32_t>& a, uint32_t expected, const timespec* relative) {
    long rc = ::syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
    return rc == 0 ? 0 : errno;
}

void futexWakeAll(std::atomic<uint32_t>& a) {
    ::syscall(SYS_futex, word(a), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

timespec toTimespec(std::chrono::nanoseconds left) {
    timespec t;
    t.tv_sec = static_cast<time_t>(left.count() / 1000000000LL);
    t.tv_nsec = static_cast<long>(left.count() % 1000000000LL);
    return t;
}

}  // namespace

SignalImplPthread::~SignalImplPthread() {
    closing_.store(true);
    state_.fetch_or(kSet);
    futexWakeAll(state_);
    // A waiter on its way out may miss the closing flag and leave without a
    // wake; the short slices keep that from holding the destructor up.
    const timespec slice = toTimespec(std::chrono::milliseconds(1));
    for (uint32_t s; ((s = state_.load()) / kWaiter) > 0;) futexWait(state_, s, &slice);
}

int SignalImplPthread::set() {
    if (state_.fetch_or(kSet) / kWaiter > 0) futexWakeAll(state_);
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
        int rc = futexWait(state_, seen, limit);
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
    if (state_.fetch_sub(kWaiter) / kWaiter == 1 && closing) futexWakeAll(state_);
    return answer;
}

int32_t SignalImplPthread::waiting() { return static_cast<int32_t>(state_.load() / kWaiter); }
