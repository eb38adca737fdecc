/*
 * Tests an object whose body runs at most once, however many callers and threads ask for it. The
 * first execute runs invoke on its own thread, and the others wait for that result up to their
 * timeout. One state value tells not run, running, threw or, once finished, the result itself.
 * Counted serves as the body: a gate can hold it open, and it can throw or call back into its own
 * object.
 */
#include "OneTimeMethod.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Signal.h"

namespace {

class Reason : public OneTimeMethod::Parameters {
public:
    explicit Reason(int r, bool throwOnClone = false) : reason(r), throwOnClone_(throwOnClone) {}
    // The copy does not inherit throwOnClone_, so only the original can fail to clone.
    Parameters* clone() const override {
        if (throwOnClone_) throw std::runtime_error("clone");
        return new Reason(reason);
    }
    int reason;

private:
    bool throwOnClone_;
};

// A body that answers a fixed result, optionally after a gate opens.
class Counted : public OneTimeMethod {
public:
    explicit Counted(int32_t result) : result_(result) {}
    std::atomic<int> runs{0};
    std::atomic<int> seenReason{-1};
    Signal gate;
    bool useGate = false;
    bool throws = false;
    int32_t stateInside = -1, waitInside = -1, executeInside = -1;
    bool probeInside = false;

protected:
    int32_t invoke(Parameters* params) override {
        ++runs;
        // The unchecked cast is valid because the tests here pass either a Reason or null.
        if (params != nullptr) seenReason = static_cast<Reason*>(params)->reason;
        if (probeInside) {
            stateInside = getState();
            // Both inner calls ask for the longest wait. If either really waited for the body to
            // end, the body would be waiting for itself and the test would hang.
            waitInside = waitForCompletion(0xFFFFFFFFu);
            executeInside = execute(nullptr, 0xFFFFFFFFu);
        }
        if (useGate) gate.wait();
        if (throws) throw std::runtime_error("body");
        return result_;
    }

private:
    int32_t result_;
};

}  // namespace

TEST(OneTimeMethod, BodyRunsOnceAndEveryCallerGetsItsResult) {
    // Results that collide with the state words must still run only once.
    const int32_t results[] = {0, 1, 2, 4, 5, 6, 7, -1, 12345};
    for (int32_t result : results) {
        SCOPED_TRACE(result);
        Counted m(result);
        EXPECT_EQ(m.getState(), OneTimeMethod::NotRun);
        EXPECT_EQ(m.execute(nullptr, 0), result);
        EXPECT_EQ(m.execute(nullptr, 0), result);
        EXPECT_EQ(m.execute(nullptr, 0xFFFFFFFFu), result);
        EXPECT_EQ(m.getState(), result);
        // After completion getState gives the raw result, which may equal a state word such as
        // NotRun or Running. waitForCompletion gives the unambiguous answer.
        EXPECT_EQ(m.waitForCompletion(0), OneTimeMethod::Completed);
        EXPECT_EQ(m.runs, 1);
    }
}

TEST(OneTimeMethod, ExactlyOnceAcrossManyThreads) {
    Counted m(1);
    m.useGate = true;
    std::atomic<int> sum{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back([&] { sum += m.execute(nullptr, 0xFFFFFFFFu); });
    while (m.getState() != OneTimeMethod::Running) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the others queue up
    // The closed gate keeps the body running until here, so the callers that have arrived by now
    // overlap with it. Every caller gets the result 1, hence a sum of 16.
    m.gate.set();
    for (auto& t : threads) t.join();
    EXPECT_EQ(m.runs, 1);
    EXPECT_EQ(sum, 16);
}

TEST(OneTimeMethod, WaiterTimesOutWith7WhileTheBodyRuns) {
    Counted m(0);
    m.useGate = true;
    // The timeout of 0 does not limit the caller that runs the body: it returns the result only
    // after the gate opens.
    std::thread first([&] { EXPECT_EQ(m.execute(nullptr, 0), 0); });
    while (m.getState() != OneTimeMethod::Running) std::this_thread::yield();
    EXPECT_EQ(m.execute(nullptr, 0), OneTimeMethod::TimedOut);
    EXPECT_EQ(m.execute(nullptr, 20), OneTimeMethod::TimedOut);
    EXPECT_EQ(m.waitForCompletion(5), OneTimeMethod::TimedOut);
    // Must come before join, since the first thread is blocked on the gate.
    m.gate.set();
    first.join();
    EXPECT_EQ(m.runs, 1);
}

TEST(OneTimeMethod, CallsFromInsideTheBodyDoNotWaitForItself) {
    Counted m(3);
    m.probeInside = true;
    EXPECT_EQ(m.execute(nullptr, 0), 3);
    EXPECT_EQ(m.stateInside, OneTimeMethod::Running);
    // The two calls answer differently from inside: waitForCompletion names the situation, while
    // execute reports a timeout although no time has passed.
    EXPECT_EQ(m.waitInside, OneTimeMethod::CalledFromBody);
    EXPECT_EQ(m.executeInside, OneTimeMethod::TimedOut);
    EXPECT_EQ(m.runs, 1);
}

TEST(OneTimeMethod, ThrowingBodyLeavesState2) {
    Counted m(0);
    m.throws = true;
    // The exception does not reach the caller; it turns into a result that stays, and the body is
    // not tried again.
    EXPECT_EQ(m.execute(nullptr, 0), OneTimeMethod::Threw);
    EXPECT_EQ(m.getState(), OneTimeMethod::Threw);
    EXPECT_EQ(m.execute(nullptr, 0), OneTimeMethod::Threw);
    EXPECT_EQ(m.runs, 1);

    Counted c(0);
    Reason bad(1, true);
    EXPECT_EQ(c.execute(&bad, 0), OneTimeMethod::Threw);
    EXPECT_EQ(c.runs, 0);
    // A failed clone uses up the single run too: the body never ran, yet a later call without
    // parameters still gets Threw.
    EXPECT_EQ(c.execute(nullptr, 0), OneTimeMethod::Threw);
}

TEST(OneTimeMethod, KeepsACopyOfTheParameters) {
    Counted m(0);
    OneTimeMethod::Parameters* kept = nullptr;
    EXPECT_EQ(m.getParameters(kept), OneTimeMethod::NotRun);
    {
        Reason r(14);
        EXPECT_EQ(m.execute(&r, 0), 0);
    }
    EXPECT_EQ(m.seenReason, 14);
    ASSERT_EQ(m.getParameters(kept), 0);
    // The original Reason is gone by now, so kept must point to a copy. The test does not delete
    // it.
    EXPECT_EQ(static_cast<Reason*>(kept)->reason, 14);

    Counted none(0);
    EXPECT_EQ(none.execute(nullptr, 0), 0);
    // Having run without parameters is told apart from not having run at all.
    EXPECT_EQ(none.getParameters(kept), OneTimeMethod::NoParameters);
}
