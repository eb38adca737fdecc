/*
 * Exercises CS_Thread through small subclasses whose bodies run on real threads: starting,
 * joining, stopping, destruction and failed creation. BodyThread takes its body as a function and
 * counts its runs. Results of a body are read after join, the point at which it is known to have
 * ended.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "CS_Thread.h"

namespace {

class BodyThread : public CS_Thread {
public:
    explicit BodyThread(std::function<void(BodyThread&)> body) : body_(std::move(body)) {}
    void run() override {
        ++runs;
        body_(*this);
    }
    std::atomic<int> runs{0};

private:
    std::function<void(BodyThread&)> body_;
};

TEST(ThreadCS, RunsItsBodyOnceAndJoinAnswersTheExitValue) {
    // exit records a value and lets the body go on: in the last row the throw after exit(9) is
    // dropped and 9 remains. An exception without exit gives 0.
    struct Case {
        const char* name;
        std::function<void(BodyThread&)> body;
        intptr_t exitValue;
        bool exited;
    } cases[] = {
        {"plain body", [](BodyThread&) {}, 0, false},
        {"exit value", [](BodyThread& t) { t.exit(7); }, 7, true},
        {"exception is dropped", [](BodyThread&) { throw std::runtime_error("body"); }, 0, false},
        {"exit before an exception",
         [](BodyThread& t) {
             t.exit(9);
             throw 1;
         },
         9, true},
    };
    for (const Case& c : cases) {
        BodyThread t(c.body);
        ASSERT_TRUE(t.start()) << c.name;
        EXPECT_FALSE(t.start()) << c.name;  // one body per object
        EXPECT_EQ(t.join(), c.exitValue) << c.name;
        // A second join answers the same value, though a system thread can be joined just once.
        EXPECT_EQ(t.join(), c.exitValue) << c.name;
        EXPECT_EQ(t.runs.load(), 1) << c.name;
        EXPECT_EQ(t.hasExited(), c.exited) << c.name;
        EXPECT_EQ(t.getExitValue(), c.exitValue) << c.name;
        EXPECT_NE(t.getThreadId(), pthread_t{});
    }
}

TEST(ThreadCS, BodyStopsOnRequest) {
    BodyThread t([](BodyThread& self) {
        while (!self.isStopRequested()) CS_Thread::sleep(1);
    });
    ASSERT_TRUE(t.start());
    CS_Thread::sleep(5);
    EXPECT_FALSE(t.isStopRequested());
    t.requestStop();
    EXPECT_TRUE(t.isStopRequested());
    EXPECT_EQ(t.join(), 0);
    t.clearStopRequest();
    EXPECT_FALSE(t.isStopRequested());
}

// Globals, because g_ended is read after the thread object is gone.
std::atomic<bool> g_entered{false};
std::atomic<bool> g_ended{false};

// Uses nothing of its own object but the base's stop flag.
class PollingThread : public CS_Thread {
public:
    void run() override {
        g_entered = true;
        while (!isStopRequested()) CS_Thread::sleep(1);
        // Keeps the body busy past the stop request, so a destructor that did not wait would leave
        // g_ended false at the check.
        CS_Thread::sleep(20);
        g_ended = true;
    }
};

// Destroying a running thread object asks the body to stop and waits for it,
// instead of leaving it running on freed memory.
TEST(ThreadCS, DestructorStopsAndWaitsForARunningBody) {
    {
        PollingThread t;
        ASSERT_TRUE(t.start());
        while (!g_entered) CS_Thread::sleep(1);
    }
    EXPECT_TRUE(g_ended.load());
}

TEST(ThreadCS, AnObjectNeverStartedJoinsAtOnce) {
    BodyThread t([](BodyThread&) {});
    EXPECT_EQ(t.join(), 0);
    EXPECT_EQ(t.runs.load(), 0);
}

TEST(ThreadCS, CreationFailureIsReported) {
    pthread_attr_t saved, huge;
    pthread_getattr_default_np(&saved);
    pthread_attr_init(&huge);
    // The default stack becomes 2^46 bytes, 64 TiB, so that creating a thread should fail for lack
    // of address space.
    pthread_attr_setstacksize(&huge, size_t{1} << 46);
    bool active = pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
    bool started = false;
    bool probeFailed = false;
    {
        BodyThread probe([](BodyThread&) {});
        pthread_t t;
        int rc = pthread_create(
            &t, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
        if (rc == 0) pthread_join(t, nullptr);
        probeFailed = rc != 0;
        if (active && probeFailed) started = probe.start();
        // Restored ahead of the checks, so that later threads get a normal stack.
        if (active) pthread_setattr_default_np(&saved);
        EXPECT_EQ(probe.join(), 0);
        EXPECT_EQ(probe.runs.load(), 0);
    }
    pthread_attr_destroy(&saved);
    if (!active || !probeFailed) GTEST_SKIP() << "cannot make creation fail";
    EXPECT_FALSE(started);
}

TEST(ThreadCS, SleepAnswersZero) { EXPECT_EQ(CS_Thread::sleep(1), 0); }

}  // namespace
