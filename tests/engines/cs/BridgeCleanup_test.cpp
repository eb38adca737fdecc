/*
 * Exercises the collector that finishes bridges whose release cannot complete while a channel is
 * kept. The BridgeCleanup fixture gives both halves of a pair such a channel and a child that
 * journals its release reason. Most of its tests release a bridge, list it with a collector, sleep
 * past the scaled deadline and run one step by hand; the journal, the release state and the log
 * then show who finished the release. The other tests start the process-wide thread through
 * CS_Bridge::startup() or the component server and must shut it down again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Bridge.h"
#include "CS_BridgeChannel.h"
#include "CS_BridgeCleanupThread.h"
#include "CS_ChannelListener.h"
#include "CS_ComponentServer.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using namespace zvtest;

namespace {

// Takes over the destruction of its channels and never does it: a bridge
// released with such a channel waits for ever, unless it is collected.
class Keeper : public CS_ChannelListener {
public:
    int32_t dataAvailable(CS_Channel*, int32_t) override { return 0; }
    bool channelClosing(CS_Channel*) override { return true; }
};

// A child whose local release fails.
class FailingChild : public CS_Component {
public:
    bool releaseLocal(int32_t reason) override {
        // The base class does its release work first, so the failure lies in the reported result
        // alone. The bridge ends with release state 1 because of it.
        CS_Component::releaseLocal(reason);
        return false;
    }
};

// Changes the process-wide time factor for as long as the object lives. The initializer list saves
// the old factor before the constructor body sets the new one, so the destructor can put it back
// for later tests.
class ScaledTime {
public:
    explicit ScaledTime(double factor) : m_previous(veltrane::TimeScale::get()) { veltrane::TimeScale::set(factor); }
    ~ScaledTime() { veltrane::TimeScale::set(m_previous); }

private:
    double m_previous;
};

// Two bridges (the pair's halves) that each keep a channel and have a child
// that notes its release.
class BridgeCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        // The bridges have their ids; each test drives a collector of its own.
        CS_Bridge::shutdown();
        journal = std::make_shared<Journal>();
        for (const CS_RCPtr<CS_Bridge*>& bridge : {pair.client(), pair.host()}) {
            // The same id on both halves; ABridgeWhoseLastChannelGoesFirstFinishesAtOnce destroys
            // this channel by it.
            CS_RCPtr<CS_BridgeChannel*> kept = bridge->createBridgeChannel(0x30000001, -1);
            kept->setChannelListener(&keeper);
            // The journal is shared by both children, so each gets the name of its half. An entry
            // then reads, for instance, client:release:14, with the release reason at the end.
            CS_RCPtr<RecordingComponent*> child(new RecordingComponent(journal, bridge.get() == pair.client().get() ? L"client" : L"host"));
            child->onCreate(CS_RCPtr<CS_Component*>(bridge), 0x10000050, L"Test::Child", nullptr, nullptr);
            child->initialize();
        }
    }
    // Collectors run to their stop while the pair that supplied their bridges is still up; a
    // bridge that was not collected can still be on a collector's list here.
    void TearDown() override {
        TearDownCollectors();
        pair.shutdown();
    }

    // State 0 marks a release that finished well. A bridge that was never released does not report
    // 0, and a failed release leaves 1, so neither counts as collected.
    bool collected(const CS_RCPtr<CS_Bridge*>& bridge) { return bridge->getBridgeReleaseMethod()->getState() == 0; }
    bool journalHas(const std::wstring& entry) {
        for (const std::wstring& e : journal->entries())
            if (e == entry) return true;
        return false;
    }
    // A collector driven by the test, step by step.
    CS_RCPtr<CS_Bridge::CleanupThread*> collector() {
        CS_RCPtr<CS_Bridge::CleanupThread*> thread(new CS_Bridge::CleanupThread());
        // Remembered so that TearDown can run this collector to its stop, even when an assertion
        // ends the test early.
        collectors.push_back(thread);
        return thread;
    }
    // A thread that never started keeps its own reference until its body has
    // run to the stop: each collector runs it here, once.
    void TearDownCollectors() {
        for (auto& thread : collectors) {
            // The stop has to be requested before the body runs, since the body runs on this
            // thread and would otherwise go on collecting here.
            thread->requestStop();
            thread->runInCurrentThread(1);
        }
        collectors.clear();
    }
    // Runs one pass and returns the wait the collector asks for before the next. The flag goes in
    // as true, so the check proves that run() itself cleared it.
    uint32_t step(const CS_RCPtr<CS_Bridge::CleanupThread*>& thread) {
        bool keepGoing = true;
        uint32_t wait = thread->run(keepGoing);
        EXPECT_FALSE(keepGoing);
        return wait;
    }

    // Declared before the pair, so the factor is in force while the bridges are built and is
    // restored after they are destroyed. With 0.001, 120 s become 120 ms.
    ScaledTime time{0.001};  // collected 120 ms after the release, a step every 5 ms
    MemoryBridgePair pair{false, false};
    // Destroyed before the pair, being declared after it. TearDown shuts the pair down earlier,
    // while the listener its channels point to still exists.
    Keeper keeper;
    std::shared_ptr<Journal> journal;
    std::vector<CS_RCPtr<CS_Bridge::CleanupThread*>> collectors;
};

// The component asks for its release with reason 5, but the kept channel holds it up. The journal
// shows 14 because the collector, not the component, completes it.
TEST_F(BridgeCleanup, ABridgeIsCollectedOnce120SecondsHavePassedWithReason14) {
    CS_RCPtr<CS_Bridge::CleanupThread*> cleanup = collector();
    CS_RCPtr<CS_Bridge*> bridge = pair.client();
    ASSERT_TRUE(bridge->release(CS_Component::kReleaseLocal, 5));
    EXPECT_NE(bridge->getReleaseTime(), 0);
    cleanup->addBridge(bridge.get());
    // This step comes well before the 120 ms are over, so it just returns its interval and leaves
    // the bridge on the list.
    EXPECT_EQ(step(cleanup), veltrane::TimeScale::scaled(CS_Bridge::kCleanupIntervalMs));
    EXPECT_FALSE(collected(bridge));
    // 130 ms lie 10 ms beyond the scaled deadline, so a single further step is enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(130));
    step(cleanup);
    EXPECT_TRUE(collected(bridge));
    EXPECT_TRUE(journalHas(L"client:release:14"));
    EXPECT_FALSE(cleanup->containsBridge(bridge.get()));
    pair.scope().report();
    EXPECT_TRUE(pair.scope().logContains(L"Garbage collected 1 bridge component(s)."));
}

TEST_F(BridgeCleanup, BridgesCollectedInOneStepAreCountedInOneLine) {
    CS_RCPtr<CS_Bridge::CleanupThread*> cleanup = collector();
    for (const CS_RCPtr<CS_Bridge*>& bridge : {pair.client(), pair.host()}) {
        ASSERT_TRUE(bridge->release(CS_Component::kReleaseLocal, 5));
        cleanup->addBridge(bridge.get());
    }
    EXPECT_EQ(cleanup->getBridgeCount(), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(130));
    step(cleanup);
    EXPECT_EQ(cleanup->getBridgeCount(), 0u);
    EXPECT_TRUE(pair.scope().logContains(L"Garbage collected 2 bridge component(s)."));
}

// Time on the list does not count by itself: without a release the bridge outlasts the same 130 ms
// and stays listed.
TEST_F(BridgeCleanup, ABridgeThatWasNeverReleasedIsLeftAlone) {
    CS_RCPtr<CS_Bridge::CleanupThread*> cleanup = collector();
    cleanup->addBridge(pair.client().get());
    std::this_thread::sleep_for(std::chrono::milliseconds(130));
    step(cleanup);
    EXPECT_FALSE(collected(pair.client()));
    EXPECT_TRUE(cleanup->containsBridge(pair.client().get()));
}

TEST_F(BridgeCleanup, AReleaseThatFailsIsReportedAndNotCounted) {
    CS_RCPtr<FailingChild*> child(new FailingChild());
    child->onCreate(CS_RCPtr<CS_Component*>(pair.client()), 0x10000051, L"Test::Failing", nullptr, nullptr);
    child->initialize();
    CS_RCPtr<CS_Bridge::CleanupThread*> cleanup = collector();
    ASSERT_TRUE(pair.client()->release(CS_Component::kReleaseLocal, 5));
    cleanup->addBridge(pair.client().get());
    std::this_thread::sleep_for(std::chrono::milliseconds(130));
    step(cleanup);
    EXPECT_EQ(pair.client()->getBridgeReleaseMethod()->getState(), 1);
    // A failed bridge leaves the list all the same, so it is not tried again at each step.
    EXPECT_FALSE(cleanup->containsBridge(pair.client().get()));
    EXPECT_TRUE(pair.scope().logContains(
        L"An error occurred while attempting to garbage collect a bridge component (Result: 1)."));
    EXPECT_FALSE(pair.scope().logContains(L"Garbage collected"));
}

TEST_F(BridgeCleanup, TheProcessWideThreadCollectsOnItsOwn) {
    ASSERT_TRUE(CS_Bridge::startup());
    CS_RCPtr<CS_Bridge*> bridge = pair.client();
    ASSERT_TRUE(bridge->release(CS_Component::kReleaseLocal, 5));
    // Nothing here calls addBridge: with the process-wide thread running, release() lists the
    // bridge itself. The check has to come within the 120 ms before collection.
    EXPECT_TRUE(CS_Bridge::getCleanupThread()->containsBridge(bridge.get()));
    EXPECT_TRUE(waitUntil([&] { return collected(bridge); }, 5000));
    EXPECT_TRUE(journalHas(L"client:release:14"));
    EXPECT_TRUE(CS_Bridge::shutdown());
}

TEST_F(BridgeCleanup, ABridgeWhoseLastChannelGoesFirstFinishesAtOnce) {
    ASSERT_TRUE(CS_Bridge::startup());
    CS_RCPtr<CS_Bridge*> bridge = pair.client();
    ASSERT_TRUE(bridge->release(CS_Component::kReleaseLocal, 5));
    ASSERT_TRUE(CS_Bridge::getCleanupThread()->containsBridge(bridge.get()));
    EXPECT_TRUE(bridge->destroyChannel(0x30000001));
    // Checked without waiting, because the pending release is completed within destroyChannel() on
    // this thread.
    EXPECT_TRUE(collected(bridge));
    // The component's reason, not the collector's.
    EXPECT_TRUE(journalHas(L"client:release:5"));
    EXPECT_FALSE(CS_Bridge::getCleanupThread()->containsBridge(bridge.get()));
    EXPECT_TRUE(CS_Bridge::shutdown());
}

TEST(BridgeStaticData, NumbersBridgesAndStopsItsThreadAtShutdown) {
    FrameworkTestScope scope;
    ASSERT_TRUE(CS_Bridge::startup());
    // The test's own reference keeps the thread object alive, so it can still be asked after
    // shutdown() has dropped the process-wide one.
    CS_RCPtr<CS_Bridge::CleanupThread*> thread = CS_Bridge::getCleanupThread();
    ASSERT_TRUE(thread);
    CS_RCPtr<CS_Bridge*> first(new CS_Bridge());
    CS_RCPtr<CS_Bridge*> second(new CS_Bridge());
    EXPECT_NE(first->getBridgeId(), 0);
    EXPECT_NE(first->getBridgeId(), second->getBridgeId());
    first = nullptr;
    second = nullptr;
    // The stop ends the step's wait at once.
    EXPECT_TRUE(CS_Bridge::shutdown());
    EXPECT_TRUE(thread->hasFinished());
    EXPECT_FALSE(CS_Bridge::getCleanupThread());
    // Without the static data a new bridge gets id 0, which is why the ids above must differ from
    // 0.
    EXPECT_EQ(CS_Bridge().getBridgeId(), 0);
}

TEST(BridgeStaticData, ComeAndGoWithTheComponentServer) {
    BridgeLayerScope layer;
    ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
    EXPECT_TRUE(CS_Bridge::getCleanupThread());
    EXPECT_TRUE(CS_ComponentServer::shutdown());
    EXPECT_FALSE(CS_Bridge::getCleanupThread());
}

}  // namespace
