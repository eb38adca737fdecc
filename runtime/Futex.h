#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

// The few futex calls the lock and signal classes are built on. Waits take a
// relative time, which the kernel measures on the monotonic clock.
namespace futex {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit word");

inline uint32_t* word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

// 0 when woken (or the word no longer held the value), else the errno.
inline int wait(std::atomic<uint32_t>& a, uint32_t expected, const timespec* relative) {
    long rc = ::syscall(SYS_futex, word(a), FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
    return rc == 0 ? 0 : errno;
}

inline void wake(std::atomic<uint32_t>& a, int count) {
    ::syscall(SYS_futex, word(a), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

inline void wakeAll(std::atomic<uint32_t>& a) { wake(a, INT_MAX); }

inline timespec toTimespec(std::chrono::nanoseconds left) {
    timespec t;
    t.tv_sec = static_cast<time_t>(left.count() / 1000000000LL);
    t.tv_nsec = static_cast<long>(left.count() % 1000000000LL);
    return t;
}

}  // namespace futex
