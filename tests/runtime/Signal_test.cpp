/*
 * Checks a signal that stays set until it is reset, so one set releases all waiters and later ones
 * pass straight through. Waits answer 0 when the signal is set and 258 when time runs out. Tests
 * move from a single thread to several racing ones, then go below the class to the deadline
 * arithmetic and to destruction during a wait.
 */
#include "Signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SignalImplPthread.h"
#include "SynchronizedImplPthread.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST(Signal, WaitAnswers) {
    struct Case {
        const char* name;
        bool set;
        // Milliseconds: 0 only polls, and 0xFFFFFFFF waits without limit, which is why that value
        // is tried only on a set signal.
        uint32_t timeout;
        int answer;
        long atLeastMs;
    } cases[] = {
        {"poll clear", false, 0, 258, 0},           {"poll set", true, 0, 0, 0},
        {"timed clear", false, 30, 258, 30},        {"timed set", true, 30, 0, 0},
        {"unlimited set", true, 0xFFFFFFFFu, 0, 0},
    };
    for (const auto& c : cases) {
        Signal s;
        if (c.set) {
            EXPECT_EQ(s.set(), 1);
        }
        auto start = Clock::now();
        EXPECT_EQ(s.waitTimeout(c.timeout), c.answer) << c.name;
        EXPECT_GE(msSince(start), c.atLeastMs) << c.name;
    }
}

TEST(Signal, StaysSetUntilReset) {
    Signal s;
    s.set();
    // A successful wait does not use the signal up.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.wait(0), 0);
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.reset(), 1);
    EXPECT_EQ(s.waitTimeout(0), 258);
    EXPECT_EQ(s.waitTimeout(1), 258);
}

TEST(Signal, SetWakesEveryWaiter) {
    Signal s;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += s.wait() == 0; });
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += s.waitTimeout(60000) == 0; });
    // Gives the waiters time to block, so the check below would notice one returning early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken, 0);
    s.set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, 6);
}

TEST(Signal, SetAndResetRaceWithWaiters) {
    // Run under ThreadSanitizer this shows reset taking the same lock as the waiters.
    Signal s;
    std::atomic<bool> stop{false};
    std::atomic<long> answers{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs.
        waiters.emplace_back([&, i] {
            while (!stop) {
                int rc = s.waitTimeout(i == 0 ? 0 : 1);
                EXPECT_TRUE(rc == 0 || rc == 258) << rc;
                ++answers;
            }
        });
    }
    while (answers < 300) {
        s.set();
        s.reset();
    }
    // Leaves the signal set for the final check; a waiter caught mid-wait sees either answer and
    // then stop.
    s.set();
    stop = true;
    for (auto& t : waiters) t.join();
    EXPECT_EQ(s.waitTimeout(0), 0);
}

TEST(Signal, DeadlineKeepsNanosecondsBelowOneSecond) {
    // Small steps up to 3 s make the nanosecond sum cross a full second many times: 0.8 s plus 300
    // ms must become one more second and 0.1 s.
    for (uint32_t ms = 0; ms < 3000; ms += 7) {
        timespec d = SynchronizedImplPthread::deadlineAfter(ms);
        ASSERT_GE(d.tv_nsec, 0);
        ASSERT_LT(d.tv_nsec, 1000000000L) << ms;
    }
    // Read before the deadline is computed, so the difference cannot be below 1.5 s.
    timespec before = SynchronizedImplPthread::monotonicNow();
    timespec d = SynchronizedImplPthread::deadlineAfter(1500);
    double diff = static_cast<double>(d.tv_sec - before.tv_sec) + (d.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_GE(diff, 1.5);
    EXPECT_LT(diff, 2.5);
}

TEST(Signal, DestroyingWakesAWaiterAndWaitsForItToLeave) {
    auto* impl = new SignalImplPthread();
    std::atomic<int> answer{-1};
    std::thread waiter([&] { answer = impl->wait(0xFFFFFFFFu); });
    while (impl->waiting() == 0) std::this_thread::yield();
    // The waiter is known to be inside wait. The destructor must wake it and stay until it has
    // left, or the waiter would go on using freed memory.
    delete impl;
    waiter.join();
    EXPECT_EQ(answer, 0);
}
