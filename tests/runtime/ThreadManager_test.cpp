/*
 * Tests the cooperative thread manager, which runs thread bodies step by step inside the caller of
 * runThreads. TestManager is installed once for the process and gives each RCThread a SteppedImpl
 * that starts no system thread; the function held by a StepThread does the work of one step. The
 * tests share that manager, so threads added by one test have to finish before another counts on
 * an empty manager.
 */
#include "ThreadManager.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../support/RecordingThreadReporter.h"
#include "CS_RCPtr.h"
#include "RCThread.h"
#include "ThreadImpl.h"

using veltrane::RCThread;
using veltrane::ThreadImpl;
using veltrane::ThreadManager;

namespace {

// Bodies run only when the manager gives them time; handles are made up.
class SteppedImpl : public ThreadImpl {
public:
    SteppedImpl(RCThread* owner, pthread_t handle) : ThreadImpl(owner), handle_(handle) {}
    int getPriority() override { return 0; }
    pthread_t getHandle() override { return handle_; }
    void setPriority(int) override {}
    void sleep(uint32_t) override {}
    void start() override {}

private:
    pthread_t handle_;
};

class TestManager : public ThreadManager {
public:
    // Handles count up from 1001, so they are distinct and differ from 0, the answer outside a
    // step.
    ThreadImpl* createImpl(RCThread* thread) override { return new SteppedImpl(thread, ++next_); }
    void destroyImpl(ThreadImpl* impl) override {
        ++destroyed;
        delete impl;
    }
    std::atomic<int> destroyed{0};

private:
    pthread_t next_ = 1000;
};

TestManager& manager() {
    // install accepts one manager per process, so it is created on first use and not deleted.
    static TestManager* m = [] {
        auto* created = new TestManager;
        ThreadManager::install(created);
        return created;
    }();
    return *m;
}

class StepThread : public RCThread {
public:
    explicit StepThread(std::function<uint32_t(StepThread&, bool&)> step) : step_(std::move(step)) {}
    uint32_t run(bool& keepGoing) override {
        ++steps;
        // Inside a step the manager answers the handle of the body being run, not that of the
        // calling system thread.
        handleSeen = ThreadManager::get()->getCurrentThreadHandle();
        return step_(*this, keepGoing);
    }
    std::atomic<int> steps{0};
    pthread_t handleSeen = 0;

private:
    std::function<uint32_t(StepThread&, bool&)> step_;
};

class ThreadManagerTest : public ::testing::Test {
protected:
    void SetUp() override { manager(); }
    zvtest::RecordingThreadReporter::Scope scope;
};

TEST_F(ThreadManagerTest, NoThreadsAnswersAllOnes) { EXPECT_EQ(manager().runThreads(10), 0xFFFFFFFFu); }

TEST_F(ThreadManagerTest, SecondInstallThrows) {
    TestManager other;
    EXPECT_THROW(ThreadManager::install(&other), zvtest::SituationException);
    ASSERT_EQ(scope.reporter().lines().size(), 1u);
    EXPECT_EQ(scope.reporter().lines()[0], L"The thread manager has already been initialized.");
}

TEST_F(ThreadManagerTest, BudgetedBodiesRunInTheCallersThreadUntilStopped) {
    // The count is shared with other tests, so the check at the end is relative.
    int destroyedBefore = manager().destroyed.load();
    CS_RCPtr<StepThread> busy(new StepThread([](StepThread&, bool& keepGoing) {
        keepGoing = true;  // always wants more
        return 0u;
    }));
    CS_RCPtr<StepThread> once(new StepThread([](StepThread&, bool&) { return 0u; }));
    EXPECT_EQ(busy->getHandle() != once->getHandle(), true);

    // busy wants more after each step, so the budget runs out and the answer is kTimeout, not all
    // ones.
    EXPECT_EQ(manager().runThreads(20), static_cast<uint32_t>(RCThread::kTimeout));
    // A call that a loaded machine cuts short before the other body's turn leaves
    // the rest of its round to the next call.
    for (int i = 0; i < 100 && (busy->steps.load() < 2 || once->steps.load() < 1); ++i)
        manager().runThreads(20);
    EXPECT_GT(busy->steps.load(), 1);
    EXPECT_GE(once->steps.load(), 1);
    EXPECT_EQ(busy->handleSeen, busy->getHandle());
    EXPECT_EQ(manager().getCurrentThreadHandle(), pthread_t{0});
    EXPECT_TRUE(busy->hasStarted());

    busy->requestStop();
    once->requestStop();
    // A round cut short by the budget resumes where it stopped.
    for (int i = 0; i < 5 && !(busy->hasFinished() && once->hasFinished()); ++i) manager().runThreads(20);
    EXPECT_TRUE(busy->hasFinished());
    EXPECT_TRUE(once->hasFinished());
    EXPECT_EQ(busy->waitForStop(0), 0);
    EXPECT_EQ(manager().runThreads(10), 0xFFFFFFFFu);  // finished threads leave the manager
    // Dropping the last references is what lets the manager destroy both impls.
    busy = nullptr;
    once = nullptr;
    EXPECT_EQ(manager().destroyed.load(), destroyedBefore + 2);
}

TEST_F(ThreadManagerTest, AStepsDelayIsWaitedOutBeforeTheNextStep) {
    // Each step answers a delay of 40 ms. The first call runs step 1; the second comes too early
    // and runs nothing; after 60 ms step 2 is due.
    CS_RCPtr<StepThread> t(new StepThread([](StepThread&, bool&) { return 40u; }));
    EXPECT_EQ(t->runInCurrentThread(1000), ThreadImpl::kNotDue);
    EXPECT_EQ(t->steps.load(), 1);
    EXPECT_EQ(t->runInCurrentThread(1000), ThreadImpl::kNotDue);
    EXPECT_EQ(t->steps.load(), 1);  // not due yet
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(t->runInCurrentThread(1000), ThreadImpl::kNotDue);
    EXPECT_EQ(t->steps.load(), 2);
    t->requestStop();
    // Step 2 asked for another 40 ms, so that is waited out too before the finishing call.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(t->runInCurrentThread(1000), ThreadImpl::kFinished);
    EXPECT_TRUE(t->hasFinished());
}

}  // namespace
