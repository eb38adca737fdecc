/*
 * Exercises a dispatcher that queues notices about channels and serves them on its own thread. The
 * fixture's send writes request bytes into an in-memory channel pair, dataAvailable queues the
 * client end, and the dispatcher reads the request and runs the handler scripted on the component,
 * which records the value and its thread. A channelClosing notice goes through the same queue but
 * ends in the root's destroyChannel. The records cross threads, so they are read under the mutex
 * their writer holds. The last test does without the fixture and checks the factory that shares
 * one dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "MultiChannelRequestDispatcher.h"
#include "MultiChannelRequestDispatcherFactory.h"
#include "Signal.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using namespace zvtest;
using veltrane::MultiChannelRequestDispatcher;
using veltrane::MultiChannelRequestDispatcherFactory;

namespace {

// Both ids also stand as the raw bytes 03 and 07 in send, so a change here has to be made there
// too.
constexpr int32_t kComponent = 3;
constexpr CS_RequestId kTake = 7;

// A root that notes which channels it was asked to destroy, and on which thread.
class DestroyingRoot : public BridgeTestRoot {
public:
    bool destroyChannel(const CS_RCPtr<CS_Channel*>& channel) override {
        std::lock_guard<std::mutex> guard(mutex);
        destroyed.push_back(channel ? channel->getId() : -1);
        threads.push_back(std::this_thread::get_id());
        // Reports success but leaves the channel alone, so a test can still call getId on it after
        // a closing notice was served.
        return true;
    }
    size_t destroyedCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return destroyed.size();
    }
    std::mutex mutex;
    std::vector<int32_t> destroyed;
    std::vector<std::thread::id> threads;
};

// A channel whose requests a test writes byte by byte: request 7 with one
// compact value to component 3 below the root; value 0 blocks on the gate,
// a negative value fails.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = new DestroyingRoot();
        root->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Root", nullptr, nullptr);
        root->initialize();
        channels.reset(new MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(root), CS_RCPtr<CS_ComponentNode*>(new TestComponent())));
        root->setChannel(channels->clientChannel());
        component = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(root), kComponent, L"Test::Dispatched");
        // Reads the value and ends the request before it blocks or fails, so the channel stands
        // past this request either way. A negative value raises before push_back and is therefore
        // missing from values. The gate is awaited without the mutex, which served needs for
        // polling.
        component->onRequest(kTake, [this](CS_InRequest& request) {
            int32_t value = request.getChannel()->readInt();
            request.end();
            if (value == 0) gate.wait();
            if (value < 0) csfail::raise(CS_ERR_INVALID_STATE, CS_ProgramMonitor::getProcessMonitor());
            std::lock_guard<std::mutex> guard(mutex);
            values.push_back(value);
            threads.push_back(std::this_thread::get_id());
        });
        dispatcher = new MultiChannelRequestDispatcher();
    }
    void TearDown() override {
        // The gate opens first: a handler still blocked on it would keep the dispatcher's thread
        // from stopping.
        gate.set();
        dispatcher->RCThread::stop(dispatcher->hasStarted() ? 5000 : 0);
        dispatcher = nullptr;
        component = nullptr;
        root->setChannel(CS_RCPtr<CS_Channel*>());
        channels.reset();
        root->release(CS_Component::kReleaseLocal, 5);
        root = nullptr;
    }

    void send(int32_t value) {
        // "-64 [3] 7 (value)"
        std::vector<uint8_t> bytes = hexBytes("40 01 03 07");
        // One byte carries seven bits, -64 to 63: -1 goes out as 0x7F and is read back as -1, 4
        // goes out as 0x04. A value outside that range would lose its upper bits.
        bytes.push_back(static_cast<uint8_t>(value & 0x7F));
        channels->toClient().write(bytes);
    }
    CS_Channel* channel() { return channels->clientChannel().get(); }
    // Returns a copy even if the wait runs out, so the caller's comparison then shows which values
    // did arrive.
    std::vector<int32_t> served(size_t count) {
        waitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return values.size() >= count;
        }, 5000);
        std::lock_guard<std::mutex> guard(mutex);
        return values;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    FrameworkTestScope scope;
    CS_RCPtr<DestroyingRoot*> root;
    std::unique_ptr<MemoryChannelPair> channels;
    CS_RCPtr<ScriptedComponent*> component;
    CS_RCPtr<MultiChannelRequestDispatcher*> dispatcher;
    Signal gate;
    std::mutex mutex;
    std::vector<int32_t> values;
    std::vector<std::thread::id> threads;
};

TEST_F(DispatcherTest, AQueuedChannelIsReadUntilNothingIsLeft) {
    dispatcher->start();
    send(1);
    send(2);
    send(3);
    // Notified twice: the first entry serves all three, the second finds none.
    dispatcher->dataAvailable(channel(), 15);
    dispatcher->dataAvailable(channel(), 5);
    EXPECT_EQ(served(3), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(waitUntil([&] { return dispatcher->getQueueLength() == 0; }));
    std::lock_guard<std::mutex> guard(mutex);
    for (std::thread::id id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AClosingNoticeHasTheRootDestroyTheChannelOnTheDispatchersThread) {
    dispatcher->start();
    EXPECT_TRUE(dispatcher->channelClosing(channel()));
    ASSERT_TRUE(waitUntil([&] { return root->destroyedCount() == 1; }));
    std::lock_guard<std::mutex> guard(root->mutex);
    EXPECT_EQ(root->destroyed[0], channel()->getId());
    EXPECT_NE(root->threads[0], std::this_thread::get_id());
}

TEST_F(DispatcherTest, AFailingRequestIsLoggedAndTheThreadGoesOn) {
    dispatcher->start();
    send(-1);
    dispatcher->dataAvailable(channel(), 5);
    send(4);
    // The rest of the channel waits for its next notice.
    EXPECT_TRUE(waitUntil([&] { return dispatcher->getQueueLength() == 0; }));
    dispatcher->dataAvailable(channel(), 5);
    EXPECT_EQ(served(1), std::vector<int32_t>{4});
    EXPECT_TRUE(waitUntil([&] { return scope.logContains(L"An error occurred in a request dispatcher."); }));
}

TEST_F(DispatcherTest, StopGoesAheadOfQueuedChannelsAndReleasesThem) {
    dispatcher->start();
    send(0);  // blocks the thread in its handler
    dispatcher->dataAvailable(channel(), 5);
    // An empty queue means the thread has taken the first entry and is busy with the request that
    // blocks. Without this wait that entry might still be counted with the two queued below.
    ASSERT_TRUE(waitUntil([&] { return dispatcher->getQueueLength() == 0; }));
    send(5);
    dispatcher->dataAvailable(channel(), 5);
    dispatcher->channelClosing(channel());
    EXPECT_EQ(dispatcher->getQueueLength(), 2u);
    dispatcher->stop();
    // Nothing is taken in once stopping: a closing channel stays the caller's to destroy.
    EXPECT_FALSE(dispatcher->channelClosing(channel()));
    dispatcher->dataAvailable(channel(), 5);
    gate.set();
    // The handler was already under way, so it finishes and records 0. The 5 lies in the channel
    // that this entry was reading, so its absence from values means that stopping also cuts short
    // the reading of a channel.
    EXPECT_EQ(dispatcher->waitForStop(5000), 0);
    EXPECT_EQ(dispatcher->getQueueLength(), 0u);
    EXPECT_EQ(root->destroyedCount(), 0u);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(values, std::vector<int32_t>{0});
}

TEST_F(DispatcherTest, StopAndClosingNoticesRaceWithoutLosingTrack) {
    // Closing notices from several threads while the dispatcher is told to stop:
    // every entry is either served or dropped, never taken for something else.
    dispatcher->start();
    std::atomic<bool> go{true};
    std::vector<std::thread> notifiers;
    for (int t = 0; t < 4; ++t) {
        notifiers.emplace_back([&] {
            while (go.load()) {
                dispatcher->channelClosing(channel());
                dispatcher->dataAvailable(channel(), 1);
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return root->destroyedCount() > 10; }));
    dispatcher->stop();
    EXPECT_EQ(dispatcher->waitForStop(5000), 0);
    // The notifiers run on until the dispatcher has stopped, so notices arrive during the stop and
    // after it. They are joined before the queue is checked.
    go = false;
    for (std::thread& t : notifiers) t.join();
    EXPECT_EQ(dispatcher->getQueueLength(), 0u);
    std::lock_guard<std::mutex> guard(root->mutex);
    for (int32_t id : root->destroyed) EXPECT_EQ(id, channel()->getId());
}

TEST_F(DispatcherTest, AnIdleStepWaitsForANoticeAndReturns) {
    double previous = veltrane::TimeScale::get();
    // Shrinks the scaled waits to a thousandth, so a step with nothing queued returns soon. The
    // scale is shared by the whole process, hence the saved value is put back below.
    veltrane::TimeScale::set(0.001);
    dispatcher->runStep();  // not started: the step runs here
    EXPECT_EQ(dispatcher->getQueueLength(), 0u);
    send(6);
    dispatcher->dataAvailable(channel(), 5);
    dispatcher->runStep();
    // A thread that never started keeps its own reference until its body has
    // run to the stop: run it here, once.
    dispatcher->requestStop();
    dispatcher->runInCurrentThread(1);
    veltrane::TimeScale::set(previous);
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(values, std::vector<int32_t>{6});
    EXPECT_EQ(threads[0], std::this_thread::get_id());
}

TEST(DispatcherFactory, MakesOneDispatcherAndStopsItWhenItGoes) {
    FrameworkTestScope scope;
    CS_RCPtr<MultiChannelRequestDispatcher*> made;
    {
        MultiChannelRequestDispatcherFactory factory;
        EXPECT_FALSE(factory.getDispatcher());
        CS_ChannelListener* first = factory.createListener(nullptr);
        CS_ChannelListener* second = factory.createListener(nullptr);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);
        EXPECT_TRUE(factory.releaseListener(first));
        made = factory.getDispatcher();
        EXPECT_EQ(static_cast<CS_ChannelListener*>(made.get()), first);
        EXPECT_TRUE(made->hasStarted() || waitUntil([&] { return made->hasStarted(); }));
    }
    // The factory is gone by now, while made still holds the dispatcher. Nothing in this test
    // calls stop, so a result of 0 means that the factory's destruction did.
    EXPECT_EQ(made->waitForStop(5000), 0);
}

}  // namespace
