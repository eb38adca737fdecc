/*
 * Checks the recursive locks, the timer and the replaceable factory behind them, using real
 * threads and short sleeps. The lock tests hold a lock on the main thread while others try to take
 * it, or let four threads raise an unprotected counter and compare the total. TimedMutex answers 0
 * when taken and 258 when the time runs out, and it also reports owner and depth. The last test
 * swaps the process-wide factory and puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Mutex.h"
#include "MutexImplPthread.h"
#include "SimpleTimer.h"
#include "SimpleTimerImplPthread.h"
#include "Synchronized.h"
#include "SynchronizedImplFactory.h"
#include "SynchronizedImplFactoryPthread.h"
#include "TimedMutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so setting the system time does not disturb a measurement. The cast drops
// fractions: 39.9 ms counts as 39, which makes the lower bounds in the tests strict.
long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST(Mutex, SynchronizedRegionsExcludeEachOtherAndNest) {
    CriticalSection lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 10000; ++k) {
                Synchronized outer(lock);
                Synchronized inner(&lock);  // recursive
                // A plain long on purpose of the check: if two threads were inside together,
                // increments could get lost and the total would fall short of 4 * 10000.
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(Mutex, OtherThreadsWaitUntilEveryLevelIsGivenUp) {
    Mutex m;
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    std::atomic<bool> taken{false};
    std::thread other([&] {
        Synchronized guard(m);
        taken = true;
    });
    // Gives the other thread time to reach the lock. If it is slower than that, taken is still
    // false and the test passes anyway, so slow machines cause no false alarms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(m.unlock());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Two locks need two unlocks; after the first one the mutex is still held.
    EXPECT_FALSE(taken);
    EXPECT_TRUE(m.unlock());
    other.join();
    EXPECT_TRUE(taken);
    Synchronized none(static_cast<Mutex*>(nullptr));  // locks nothing
}

TEST(TimedMutex, RecursionCountAndOwner) {
    TimedMutex m;
    EXPECT_EQ(m.getOwner(), pthread_t{});
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(50), 0);
    // For the thread that already holds it, even a zero timeout succeeds and adds a level.
    EXPECT_EQ(m.lock(0), 0);
    EXPECT_EQ(m.getRecursionCount(), 3);
    EXPECT_TRUE(pthread_equal(m.getOwner(), pthread_self()));
    // Giving it up completely: repeat until false.
    int levels = 0;
    while (m.unlock() && levels < 100) ++levels;
    // Three calls answer true and the fourth false. The bound of 100 stops the loop should unlock
    // never answer false.
    EXPECT_EQ(levels, 3);
    EXPECT_EQ(m.getRecursionCount(), 0);
    EXPECT_EQ(m.getOwner(), pthread_t{});
}

TEST(TimedMutex, UnlockByAThreadThatDoesNotHoldIt) {
    TimedMutex m;
    // Starts as true so that the first false must come from unlock. Joining right away makes it
    // safe to read the variable without a lock.
    bool answer = true;
    std::thread([&] { answer = m.unlock(); }).join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(m.getRecursionCount(), 0);
    EXPECT_EQ(m.getOwner(), pthread_t{});

    ASSERT_EQ(m.lock(), 0);
    std::thread([&] { answer = m.unlock(); }).join();
    EXPECT_FALSE(answer);
    // The holder's bookkeeping is untouched.
    EXPECT_EQ(m.getRecursionCount(), 1);
    EXPECT_TRUE(pthread_equal(m.getOwner(), pthread_self()));
    EXPECT_TRUE(m.unlock());
}

TEST(TimedMutex, TimeoutAnswers258WhileAnotherThreadHoldsIt) {
    TimedMutex m;
    ASSERT_EQ(m.lock(), 0);
    // Each limit is paired with the shortest time the call may take. No upper bound is checked,
    // because a busy machine can delay a thread at will.
    struct Case {
        uint32_t timeout;
        long atLeastMs;
    } cases[] = {{0, 0}, {1, 1}, {40, 40}};
    for (const auto& c : cases) {
        int rc = -1;
        long took = 0;
        // Has to be a different thread: the holder would just go one level deeper and get 0.
        std::thread([&] {
            auto start = Clock::now();
            rc = m.lock(c.timeout);
            took = msSince(start);
        }).join();
        EXPECT_EQ(rc, 258) << c.timeout;
        EXPECT_GE(took, c.atLeastMs) << c.timeout;
    }
    // Waits that ran out must not have changed the holder's depth.
    EXPECT_EQ(m.getRecursionCount(), 1);
    EXPECT_TRUE(m.unlock());
}

TEST(TimedMutex, WaiterTakesItOnceReleased) {
    TimedMutex m;
    ASSERT_EQ(m.lock(), 0);
    ASSERT_EQ(m.lock(), 0);
    // -1 stands for a call that has not returned yet; lock itself answers 0 or 258 here.
    std::atomic<int> timed{-1}, unlimited{-1};
    std::thread a([&] {
        timed = m.lock(60000);
        // Each waiter has to give the mutex up again, or the other one could not finish and its
        // join would hang. One that timed out holds nothing to give up.
        if (timed == 0) m.unlock();
    });
    std::thread b([&] {
        unlimited = m.lock();
        if (unlimited == 0) m.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(timed, -1);
    EXPECT_TRUE(m.unlock());
    EXPECT_EQ(timed, -1);  // one level still held
    EXPECT_TRUE(m.unlock());
    a.join();
    b.join();
    EXPECT_EQ(timed, 0);
    EXPECT_EQ(unlimited, 0);
}

TEST(TimedMutex, GuardsACounter) {
    TimedMutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 5000; ++k) {
                // The minute is far more than the work needs, so a timeout here points to a lost
                // wake-up. The ASSERT ends only this thread's function, not the test.
                ASSERT_EQ(m.lock(60000), 0);
                ++counter;
                m.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 20000);
}

TEST(TimedMutex, WaitersThatGiveUpLoseNoWakeAndLeaveItFree) {
    // Short limits under contention: many waits run out while others are
    // woken. Every section that got in is counted, no thread stays asleep, and
    // afterwards a mere try finds the mutex free.
    TimedMutex m;
    long counter = 0;
    std::atomic<long> entered{0}, gaveUp{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 3000; ++k) {
                // Every third round is a mere try. Otherwise threads 0 and 2 wait up to 1 ms and
                // threads 1 and 3 up to 2 ms, so limits expire at different moments.
                int rc = m.lock(static_cast<uint32_t>(k % 3 == 0 ? 0 : 1 + i % 2));
                if (rc == 258) {
                    ++gaveUp;
                    continue;
                }
                ASSERT_EQ(rc, 0);
                ++counter;
                ++entered;
                // Holding the mutex a little longer now and then makes the others really queue up.
                if (k % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
                m.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    // counter relies on the mutex while entered is atomic, so a difference means that two threads
    // were inside at once.
    EXPECT_EQ(counter, entered.load());
    // Each of the 12000 attempts must end in exactly one of the two outcomes.
    EXPECT_EQ(entered + gaveUp, 4 * 3000);
    EXPECT_EQ(m.lock(0), 0);
    EXPECT_TRUE(m.unlock());
}

TEST(SimpleTimer, ElapsedAllowsForTheWrapOfThe32BitClock) {
    struct Case {
        uint32_t start, now, elapsed;
    } cases[] = {
        {0, 0, 0},
        {100, 350, 250},
        {0xFFFFFF00u, 0xFFFFFFFFu, 0xFF},
        {0xFFFFFFF0u, 0x10u, 0xFFFFFFFFu - 0xFFFFFFF0u + 0x10u},
        {1, 0, 0xFFFFFFFEu},
    };
    // When now is below start, one wrap is assumed and the result is 0xFFFFFFFF - start + now:
    // from 0xFFFFFFF0 to 0x10 that is 15 + 16 = 31. Plain unsigned subtraction would give 32 and
    // fail this table.
    for (const auto& c : cases) {
        EXPECT_EQ(SimpleTimerImplPthread::elapsedBetween(c.start, c.now), c.elapsed)
            << c.start << " " << c.now;
    }
}

TEST(SimpleTimer, MeasuresAndRestarts) {
    SimpleTimer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    uint32_t first = timer.elapsed();
    // The timer runs from construction, without a separate start. sleep_for never returns early,
    // so 25 is a firm lower bound, while the upper one is only a sanity check.
    EXPECT_GE(first, 25u);
    EXPECT_LT(first, 10000u);
    timer.restart();
    EXPECT_LT(timer.elapsed(), first);
}

namespace {

// Passes everything to the POSIX factory and counts what it made.
class CountingFactory : public SynchronizedImplFactoryPthread {
public:
    int mutexes = 0, destroyed = 0;
    MutexImpl* createMutexImpl() override {
        ++mutexes;
        return SynchronizedImplFactoryPthread::createMutexImpl();
    }
    // Counted separately from creation, so a test can see that each back end goes back to the
    // factory that made it.
    void destroyMutexImpl(MutexImpl* impl) override {
        ++destroyed;
        SynchronizedImplFactoryPthread::destroyMutexImpl(impl);
    }
};

}  // namespace

TEST(SynchronizedImplFactory, FrontObjectsTakeTheirBackEndFromTheInstalledFactory) {
    SynchronizedImplFactory* original = SynchronizedImplFactory::getFactory();
    ASSERT_NE(original, nullptr);
    CountingFactory counting;
    // The factory is shared by the whole process. The inner block destroys both locks while
    // counting is still alive and installed.
    SynchronizedImplFactory::setFactory(&counting);
    {
        Mutex a;
        CriticalSection b;
        EXPECT_EQ(counting.mutexes, 2);
    }
    EXPECT_EQ(counting.destroyed, 2);
    // Null brings back the default factory; without this call, later locks would use a local
    // object that no longer exists.
    SynchronizedImplFactory::setFactory(nullptr);
    EXPECT_EQ(SynchronizedImplFactory::getFactory(), original);
}
