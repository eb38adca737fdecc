/*
 * Tests RCThread on system threads and, for failing bodies, in the calling thread: stepping, stop
 * and wait answers, exit codes, joining and failed creation. A StepThread wraps a function as its
 * step and counts what the base class calls; the value a step returns is the delay before the next
 * one. The Scope in the fixture collects the reported lines, and with it a failed start arrives as
 * SituationException. Progress of a worker is awaited by polling with eventually.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "../support/RecordingThreadReporter.h"
#include "CS_RCPtr.h"
#include "RCThread.h"
#include "Signal.h"
#include "ThreadFailureReporter.h"
#include "ThreadImpl.h"
#include "ThreadImplPthread.h"
#include "Throwable.h"

using veltrane::RCThread;
using veltrane::ThreadImpl;
using zvtest::RecordingThreadReporter;
using zvtest::SituationException;

namespace {

using Clock = std::chrono::steady_clock;

// Flags its destruction in a variable outside the object, so a test can tell when the last
// reference has gone. That variable has to outlive the thread.
class StepThread : public RCThread {
public:
    explicit StepThread(std::function<uint32_t(StepThread&, int)> step,
                        std::atomic<bool>* destroyed = nullptr)
        : step_(std::move(step)), destroyed_(destroyed) {}
    ~StepThread() override {
        if (destroyed_ != nullptr) destroyed_->store(true);
    }

    // The argument is evaluated before the call, so steps already counts a step while it runs, and
    // the function gets its index from 0.
    uint32_t run(bool&) override { return step_(*this, steps++); }
    void onThreadStart() override { ++starts; }
    void releaseResources() override {
        ++releases;
        if (throwOnRelease) throw std::runtime_error("release");
    }

    std::atomic<int> steps{0};
    std::atomic<int> starts{0};
    std::atomic<int> releases{0};
    bool throwOnRelease = false;

private:
    std::function<uint32_t(StepThread&, int)> step_;
    std::atomic<bool>* destroyed_;
};

// Polls about once a millisecond until the condition holds, or answers false after ms. The
// condition is tested before the deadline, so one that already holds succeeds even with ms 0.
bool eventually(const std::function<bool()>& condition, int ms = 5000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ThreadRC : public ::testing::Test {
protected:
    RecordingThreadReporter::Scope scope;
    // Bound from scope, so it must stay declared after it.
    RecordingThreadReporter& reporter = scope.reporter();
};

TEST_F(ThreadRC, StepsUntilStopThenReleasesOnceAndGoes) {
    std::atomic<bool> destroyed{false};
    CS_RCPtr<StepThread> t(new StepThread([](StepThread&, int) { return 2u; }, &destroyed));
    EXPECT_FALSE(t->hasStarted());
    t->start();
    ASSERT_TRUE(eventually([&] { return t->steps.load() >= 3; }));
    EXPECT_TRUE(t->hasStarted());
    EXPECT_FALSE(t->hasFinished());
    EXPECT_FALSE(t->isStopRequested());
    EXPECT_EQ(t->stop(10000), 0);
    EXPECT_TRUE(t->isStopRequested());
    EXPECT_TRUE(t->hasFinished());
    EXPECT_EQ(t->starts.load(), 1);
    EXPECT_EQ(t->releases.load(), 1);
    EXPECT_EQ(t->getExitCode(), 0u);
    EXPECT_TRUE(reporter.lines().empty());
    t = nullptr;
    // The worker may hold its own reference a little longer, so destruction is awaited and not
    // checked at once.
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

TEST_F(ThreadRC, StepDelayDecidesWhenTheNextStepRuns) {
    // With delay 0 at least 1000 steps must follow, and 1 << 30 is no real ceiling; with kInfinite
    // exactly one step may run.
    struct Case {
        const char* name;
        uint32_t delay;
        int minSteps, maxSteps;
    } cases[] = {
        {"0 runs the next step at once", 0, 1000, 1 << 30},
        {"all ones waits for the stop", RCThread::kInfinite, 1, 1},
    };
    for (const Case& c : cases) {
        CS_RCPtr<StepThread> t(new StepThread([&](StepThread&, int) { return c.delay; }));
        t->start();
        if (c.minSteps > 1) {
            EXPECT_TRUE(eventually([&] { return t->steps.load() >= c.minSteps; })) << c.name;
        } else {
            ASSERT_TRUE(eventually([&] { return t->steps.load() >= 1; })) << c.name;
            // Leaves time for a wrong second step to show up.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        auto before = Clock::now();
        EXPECT_EQ(t->stop(10000), 0) << c.name;
        // stop may wait 10 s, so ending within 5 s shows that the request wakes a body in its
        // endless delay.
        EXPECT_LT(Clock::now() - before, std::chrono::seconds(5)) << c.name;
        EXPECT_GE(t->steps.load(), c.minSteps) << c.name;
        EXPECT_LE(t->steps.load(), c.maxSteps) << c.name;
    }
}

TEST_F(ThreadRC, StopAnswers258WhileTheBodyHasNotFinished) {
    // Declared before the thread, since the step refers to it.
    Signal gate;
    CS_RCPtr<StepThread> t(new StepThread([&](StepThread&, int) {
        gate.wait();  // ignores the stop request until the test opens the gate
        return 0u;
    }));
    t->start();
    ASSERT_TRUE(eventually([&] { return t->steps.load() == 1; }));
    EXPECT_EQ(t->stop(0), RCThread::kTimeout);
    auto before = Clock::now();
    EXPECT_EQ(t->stop(50), RCThread::kTimeout);
    // The bound is 40, not 50, to allow for timer rounding.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(40));
    EXPECT_EQ(t->waitForStop(0), RCThread::kTimeout);
    gate.set();
    EXPECT_EQ(t->waitForStop(10000), 0);
    EXPECT_EQ(t->steps.load(), 1);
}

// A body that fails still ends: it is released, counts as finished and the
// thread object goes with its last holder.
TEST_F(ThreadRC, AFailedBodyEndsWithItsExitAnswerAndLogLine) {
    // Number 11376 ends the body without a line, with answer 3 and one detach; the other failures
    // answer 0 and log one line. The framework exception has its own format, which differs by the
    // capital in "Exception".
    struct Case {
        const char* name;
        std::function<void()> fail;
        uint32_t answer;
        const wchar_t* line;  // nullptr: no line
        int detaches;
    } cases[] = {
        {"quiet termination", [] { throw SituationException(11376); }, 3, nullptr, 1},
        {"framework exception", [] { throw SituationException(42); }, 0,
         L"Caught Exception while executing thread %d.", 0},
        {"standard exception", [] { throw std::runtime_error("x"); }, 0,
         L"Caught exception while executing thread %d.", 0},
        {"runtime exception", [] { throw IOException("x"); }, 0,
         L"Caught exception while executing thread %d.", 0},
    };
    for (const Case& c : cases) {
        RecordingThreadReporter::Scope local;
        std::atomic<bool> destroyed{false};
        CS_RCPtr<StepThread> t(new StepThread(
            [&](StepThread&, int) -> uint32_t {
                c.fail();
                return 0;
            },
            &destroyed));
        // Run in the calling thread, the body has no worker holding a reference, so destruction
        // can be checked below without waiting.
        EXPECT_EQ(t->runInCurrentThread(RCThread::kInfinite), c.answer) << c.name;
        EXPECT_TRUE(t->hasFinished()) << c.name;
        EXPECT_EQ(t->releases.load(), 1) << c.name;
        EXPECT_EQ(t->stop(10000), 0) << c.name;
        auto formats = local.reporter().formats();
        if (c.line == nullptr) {
            EXPECT_TRUE(formats.empty()) << c.name;
        } else {
            ASSERT_EQ(formats.size(), 1u) << c.name;
            EXPECT_EQ(formats[0], c.line) << c.name;
        }
        EXPECT_EQ(local.reporter().detaches(), c.detaches) << c.name;
        t = nullptr;
        EXPECT_TRUE(destroyed.load()) << c.name;
    }
}

TEST_F(ThreadRC, AFailingThreadStopsAtOnce) {
    std::atomic<bool> destroyed{false};
    CS_RCPtr<StepThread> t(
        new StepThread([](StepThread&, int) -> uint32_t { throw std::runtime_error("step"); }, &destroyed));
    t->start();
    auto before = Clock::now();
    EXPECT_EQ(t->stop(20000), 0);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    ASSERT_EQ(reporter.lines().size(), 1u);
    // The line formats the handle with %d, so the expected text cuts it to int in the same way.
    EXPECT_EQ(reporter.lines()[0], L"Caught exception while executing thread " +
                                       std::to_wstring(static_cast<int>(t->getHandle())) + L".");
    t = nullptr;
    EXPECT_TRUE(eventually([&] { return destroyed.load(); }));
}

TEST_F(ThreadRC, ExitCodeIsTheLastErrorOfTheThread) {
    struct Case {
        const char* name;
        int lastError;
        bool throwOnRelease;
        uint32_t exitCode;
        size_t lines;
    } cases[] = {
        {"no error", 0, false, 0, 0},
        {"error 77", 77, false, 77, 0},
        {"1 is reported as 0", 1, false, 0, 0},
        {"release failure", 0, true, 3012, 1},
    };
    for (const Case& c : cases) {
        RecordingThreadReporter::Scope local;
        CS_RCPtr<StepThread> t(new StepThread([&](StepThread& self, int) {
            // The last error is set on the worker, where the exit code is taken from: 77 comes
            // through and 1 becomes 0. A throw from releaseResources gives 3012 and a log line
            // instead.
            veltrane::ThreadFailureReporter::reportLastErrorId(c.lastError);
            self.requestStop();
            return 0u;
        }));
        t->throwOnRelease = c.throwOnRelease;
        t->start();
        ASSERT_EQ(t->waitForStop(10000), 0) << c.name;
        EXPECT_EQ(t->getExitCode(), c.exitCode) << c.name;
        auto formats = local.reporter().formats();
        ASSERT_EQ(formats.size(), c.lines) << c.name;
        if (c.lines > 0) {
            EXPECT_EQ(formats[0], L"Caught exception while releases resources for thread %d.");
        }
    }
}

TEST_F(ThreadRC, JoinAnswersWhenTheThreadHasEnded) {
    CS_RCPtr<StepThread> t(new StepThread([](StepThread& self, int) {
        self.requestStop();
        return 0u;
    }));
    auto* impl = static_cast<veltrane::ThreadImplPthread*>(t->getImpl());
    t->start();
    // A join with a time limit leaves the thread joinable: the unlimited join after it still
    // succeeds, and the next one answers all ones.
    EXPECT_EQ(impl->join(10000), 0u);
    EXPECT_EQ(impl->join(0xFFFFFFFFu), 0u);
    EXPECT_EQ(impl->join(0xFFFFFFFFu), 0xFFFFFFFFu);  // joined already
}

// Thread creation is made to fail by a default stack no system can map.
class DefaultStackTooLarge {
public:
    DefaultStackTooLarge() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, size_t{1} << 46);
        active_ = pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    // Restores the old default however the test ends, skips included, so that later threads can
    // start.
    ~DefaultStackTooLarge() {
        if (active_) pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool active() const { return active_; }
    // Whether a plain pthread_create fails now (sanitizers may pick their own stack).
    static bool creationFails() {
        pthread_t t;
        int rc = pthread_create(
            &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
        if (rc == 0) pthread_join(t, nullptr);
        return rc != 0;
    }

private:
    pthread_attr_t saved_;
    bool active_ = false;
};

TEST_F(ThreadRC, CreationFailureThrowsAndDropsTheBodysReference) {
    std::atomic<bool> destroyed{false};
    {
        CS_RCPtr<StepThread> t(new StepThread([](StepThread&, int) { return 0u; }, &destroyed));
        DefaultStackTooLarge tooLarge;
        if (!tooLarge.active() || !DefaultStackTooLarge::creationFails())
            GTEST_SKIP() << "cannot make creation fail";
        EXPECT_THROW(t->start(), SituationException);
        ASSERT_EQ(reporter.formats().size(), 1u);
        EXPECT_EQ(reporter.formats()[0], L"CreateThread failed with error %d");
        // pthread_create returns its error and need not set errno, so a 0 here would mean that the
        // wrong value was reported.
        EXPECT_NE(reporter.lines()[0], L"CreateThread failed with error 0");
    }
    // Checked after the inner block, when t has let go. If the failed start kept the reference
    // meant for the body, the object would stay alive and the flag false.
    EXPECT_TRUE(destroyed.load());
}

// Without the fixture's Scope, the same failure arrives as Exception.
TEST(ThreadRCWithoutFramework, CreationFailureThrowsTheRuntimeException) {
    CS_RCPtr<StepThread> t(new StepThread([](StepThread&, int) { return 0u; }));
    DefaultStackTooLarge tooLarge;
    if (!tooLarge.active() || !DefaultStackTooLarge::creationFails())
        GTEST_SKIP() << "cannot make creation fail";
    try {
        t->start();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // rfind with position 0 tests for a prefix; the error number after it may vary.
        EXPECT_EQ(std::string(e.getMessage()).rfind("CreateThread failed with error ", 0), 0u);
    }
}

}  // namespace
