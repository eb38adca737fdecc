#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_BridgeChannel.h"
#include "CS_ChannelListenerRegistry.h"
#include "CS_ChannelProcessorSDL.h"
#include "CS_Connection.h"
#include "CS_InRequest.h"
#include "MainThreadHandOverSDL.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using namespace zvtest;

namespace {

constexpr int32_t kComponent = 0x21;
constexpr CS_RequestId kTake = 7;

// The test's thread plays the main thread: SDL's event loop with nothing but
// the event subsystem, no window and no display. Channel events go to the
// processor's handler; the loop notes what it handled, in order.
class MainLoop {
public:
    MainLoop() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        m_ready = SDL_Init(SDL_INIT_EVENTS) == 0;
        uint32_t first = SDL_RegisterEvents(2);
        MainThreadHandOverSDL::setChannelEventType(first);
        m_markerType = first + 1;
        m_previous = CS_MainThreadHandOver::install(&m_handOver);
    }
    ~MainLoop() {
        // Every record posted is freed by its handler: work off what is left.
        runFor(20);
        CS_MainThreadHandOver::install(m_previous);
        MainThreadHandOverSDL::setChannelEventType(MainThreadHandOverSDL::kNoEventType);
        SDL_Quit();
    }

    bool ready() const { return m_ready; }
    // A private event of another kind, from any thread, to see where it falls between batches.
    void postMarker() {
        SDL_Event e;
        SDL_zero(e);
        e.type = m_markerType;
        SDL_PushEvent(&e);
    }
    bool runUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            step(5);
        }
        return true;
    }
    void runFor(uint32_t ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) step(2);
    }
    std::vector<std::string> handled() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_handled;
    }

private:
    void step(int waitMs) {
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, waitMs) == 0) return;
        std::string what;
        if (e.type == MainThreadHandOverSDL::getChannelEventType()) {
            what = "channel:" + std::to_string(e.user.code);
        } else if (e.type == m_markerType) {
            what = "marker";
        }
        MainThreadHandOverSDL::handleEvent(e);
        if (!what.empty()) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_handled.push_back(what);
        }
    }

    bool m_ready = false;
    uint32_t m_markerType = 0;
    MainThreadHandOverSDL m_handOver;
    CS_MainThreadHandOver* m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_handled;
};

size_t count(const std::vector<std::string>& all, const std::string& what) {
    size_t n = 0;
    for (const std::string& s : all) n += s == what ? 1 : 0;
    return n;
}

// A bridge channel of the peer's whose listener is the processor, and a
// component 0x21 whose request 7 takes a compact value.
class ChannelProcessing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop.ready()) << SDL_GetError();
        ASSERT_TRUE(processor.start());
        component = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(pair.client()), kComponent, L"Test::Display");
        component->onRequest(kTake, [this](CS_InRequest& request) {
            int32_t value = request.getChannel()->readInt();
            request.end();
            {
                std::lock_guard<std::mutex> guard(mutex);
                values.push_back(value);
                threads.push_back(std::this_thread::get_id());
            }
            if (onTake) onTake(value);
        });
        channel = pair.client()->createBridgeChannel(0x20000001, -1);
        channel->setChannelListener(&processor);
    }
    void TearDown() override {
        channel = nullptr;
        component = nullptr;
        pair.shutdown();
        loop.runFor(20);
    }

    // "-64 [0x21] 7 (value)" for each value, routed to the channel in one piece.
    void route(std::initializer_list<int32_t> values) {
        std::vector<uint8_t> bytes;
        for (int32_t value : values) {
            for (uint8_t b : hexBytes("40 01 21 07")) bytes.push_back(b);
            bytes.push_back(static_cast<uint8_t>(value & 0x7F));
        }
        channel->appendInput(static_cast<int32_t>(bytes.size()), bytes.data());
    }
    void route(int32_t value) { route({value}); }
    size_t taken() {
        std::lock_guard<std::mutex> guard(mutex);
        return values.size();
    }

    MainLoop loop;
    CS_ChannelProcessorSDL processor;
    MemoryBridgePair pair{false, false};
    CS_RCPtr<ScriptedComponent*> component;
    CS_RCPtr<CS_BridgeChannel*> channel;
    std::function<void(int32_t)> onTake;
    std::mutex mutex;
    std::vector<int32_t> values;
    std::vector<std::thread::id> threads;
};

TEST_F(ChannelProcessing, TheRequestsOfItsChannelsRunOnTheMainThread) {
    route(1);
    route(2);
    route(3);
    ASSERT_TRUE(loop.runUntil([&] { return taken() == 3; }));
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3}));
    for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(processor.getCurrentChannel(), nullptr);
}

TEST_F(ChannelProcessing, ABatchGivesTheLoopBackAfter201Ms) {
    // Each request takes 210 ms; the first one posts a marker while it runs.
    std::atomic<bool> markerBeforeSecond{false};
    onTake = [&](int32_t value) {
        if (value == 1) loop.postMarker();
        if (value == 2) markerBeforeSecond = count(loop.handled(), "marker") == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(210));
    };
    route({1, 2});
    ASSERT_TRUE(loop.runUntil([&] { return taken() == 2; }));
    // The batch ended after its first request; the marker ran before the rest.
    EXPECT_TRUE(markerBeforeSecond.load());
    std::vector<std::string> handled = loop.handled();
    ASSERT_GE(handled.size(), 2u);
    EXPECT_EQ(handled[0], "channel:0");
    EXPECT_EQ(handled[1], "marker");
}

TEST_F(ChannelProcessing, QuickRequestsRunInOneBatch) {
    route({1, 2, 3, 4, 5});
    ASSERT_TRUE(loop.runUntil([&] { return taken() == 5; }));
    loop.runFor(20);
    EXPECT_EQ(count(loop.handled(), "channel:0"), 1u);
}

TEST_F(ChannelProcessing, ANoticeForTheChannelBeingDispatchedPostsNothing) {
    // More data arrives while the main thread dispatches the channel: the running
    // batch reads it.
    onTake = [this](int32_t value) {
        if (value == 1) route(2);
    };
    route(1);
    ASSERT_TRUE(loop.runUntil([&] { return taken() == 2; }));
    loop.runFor(20);
    EXPECT_EQ(count(loop.handled(), "channel:0"), 1u);
}

TEST_F(ChannelProcessing, AChannelWithoutRootIsNotRead) {
    route(1);
    channel->close();
    loop.runFor(30);
    EXPECT_EQ(count(loop.handled(), "channel:0"), 1u);
    EXPECT_EQ(taken(), 0u);
}

TEST_F(ChannelProcessing, AClosingChannelIsDestroyedByItsRootOnTheMainThread) {
    EXPECT_TRUE(channel->release());
    // The processor took the destruction over.
    EXPECT_TRUE(pair.client()->findChannel(0x20000001));
    ASSERT_TRUE(loop.runUntil([&] { return count(loop.handled(), "channel:1") == 1; }));
    EXPECT_FALSE(pair.client()->findChannel(0x20000001));
}

TEST_F(ChannelProcessing, TheMainThreadNeverReadsWithoutTheReadSide) {
    double previous = veltrane::TimeScale::get();
    veltrane::TimeScale::set(0.001);
    // Another reader holds the read side while data arrives.
    std::atomic<bool> held{false};
    std::atomic<bool> letGo{false};
    std::thread reader([&] {
        channel->startReading(0xFFFFFFFFu);
        held = true;
        while (!letGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel->endReading();
    });
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    route(1);
    loop.runFor(200);
    EXPECT_EQ(taken(), 0u);
    // The data waited for its next round.
    letGo = true;
    reader.join();
    EXPECT_TRUE(loop.runUntil([&] { return taken() == 1; }));
    veltrane::TimeScale::set(previous);
}

TEST(ChannelProcessor, WaitingForACloseThatNeverComesTimesOut) {
    CS_ChannelProcessorSDL processor;
    ASSERT_TRUE(processor.start());
    EXPECT_EQ(processor.waitForClose(20), 258);
}

TEST(ChannelProcessor, IsAChannelListenerASessionObjectMayName) {
    CS_ChannelListener* face = nullptr;
    {
        CS_ChannelProcessorSDL processor;
        face = &processor;
        EXPECT_EQ(CS_ChannelListenerRegistry::find(static_cast<void*>(face)), face);
    }
    EXPECT_EQ(CS_ChannelListenerRegistry::find(static_cast<void*>(face)), nullptr);
}

// The processor as its connection's listener, over loopback.
class Recorder : public CS_ConnectionListener {
public:
    void connectionOpened(const CS_RCPtr<CS_Connection*>&) override { ++opened; }
    void connectionClosed(const CS_RCPtr<CS_Connection*>&) override { ++closed; }
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
};

TEST(ChannelProcessorConnection, AClosedConnectionIsDestroyedOnTheMainThread) {
    MainLoop loop;
    ASSERT_TRUE(loop.ready());
    LoopbackBridgePair pair;
    Recorder recorder;
    pair.client()->setConnectionListener(&recorder);
    CS_ChannelProcessorSDL processor;
    ASSERT_TRUE(processor.start());
    processor.attach(pair.client());
    // The host goes away. Nobody runs the loop yet: the close waits its 3000 ms
    // (scaled) for the main thread, then goes on to the next listener.
    pair.hostConnection()->close();
    ASSERT_TRUE(waitUntil([&] { return recorder.closed.load() == 1; }));
    EXPECT_EQ(processor.waitForClose(0), 258);
    // The main thread works off the close: the connection is destroyed, and
    // the processor reports it once everything queued before was handled.
    ASSERT_TRUE(loop.runUntil([&] { return processor.waitForClose(0) == 0; }));
    std::vector<std::string> handled = loop.handled();
    EXPECT_EQ(count(handled, "channel:2"), 1u);
    EXPECT_EQ(count(handled, "channel:3"), 1u);
    // Its component tree went with it.
    EXPECT_NE(pair.clientBridge()->getReleaseMethod()->getState(), OneTimeMethod::NotRun);
    pair.shutdown();
}

}  // namespace
