#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_ConnectionListener.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "PingerThread.h"
#include "Pinger_c.h"
#include "ScriptedComponent.h"
#include "TestPingerHost.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr int32_t kTrafficId = 0x10000201;
constexpr CS_RequestId kTraffic = 7;

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// The session's face as the connection's listener: counts the close notices.
class ClosedCounter : public CS_ConnectionListener {
public:
    void connectionOpened(const CS_RCPtr<CS_Connection*>&) override {}
    void connectionClosed(const CS_RCPtr<CS_Connection*>&) override { ++closed; }
    std::atomic<int> closed{0};
};

// A client connection to the test host with a bridge on each side, and a
// pinger made below the client's bridge through its class factory, as the
// session makes it; the host's half answers as its script says.
class PingerTest : public ::testing::Test {
protected:
    void open(int16_t revision, int32_t interval = 1000, int32_t timeout = 1000, double timeScale = 0.01) {
        script->interval = interval;
        script->timeout = timeout;
        // Both classes are known before the connection starts, so that its
        // class-version exchange tells the client the host's Pinger_s revision.
        hostClass = std::make_unique<TestPinger_sClass>(script, revision);
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        ASSERT_NE(server, nullptr);
        ASSERT_TRUE(server->registerClass(TestPinger_s::kClassName, hostClass.get()));
        CS_Class* existing = nullptr;
        if (!server->findClass(Pinger_c::kClassName, existing)) {
            registeredClient = server->registerClass(Pinger_c::kClassName, &clientClass);
        }
        pair = std::make_unique<LoopbackBridgePair>(0x3A01, 0x2000, timeScale);
        // The session makes its pinger once the connection's reader thread reads.
        ASSERT_TRUE(waitUntil([&] { return pair->client()->getMode() == CS_ChannelConnection::kDuplex; }));
        pair->client()->setConnectionListener(&listener);
        CS_RCPtr<CS_ClassFactoryNode*> node =
            pair->clientBridge()->getClassFactory(Pinger_c::kClassName, Pinger_c::kRemoteClassName, true);
        CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(node.get()));
        ASSERT_TRUE(factory);
        CS_RCPtr<CS_Component*> made = factory->newInstance(0);
        pinger = dynamic_cast<Pinger_c*>(made.get());
        ASSERT_TRUE(pinger);
    }

    // The host's half of the pinger (same path below the host's bridge).
    CS_RCPtr<TestPinger_s*> hostPinger() {
        CS_RCPtr<CS_Component*> parent = pinger->getParentComponent();
        CS_RCPtr<CS_Component*> hostBridge = pair->hostBridge();
        CS_RCPtr<CS_Component*> hostFactory = hostBridge->getChildComponent(parent->getId());
        CS_RCPtr<CS_Component*> half = hostFactory->getChildComponent(pinger->getId());
        return CS_RCPtr<TestPinger_s*>(dynamic_cast<TestPinger_s*>(half.get()));
    }

    void TearDown() override {
        if (pinger) {
            pinger->stop(kWaitMs);
            pinger->release(CS_Component::kReleaseLocal, 5);
            pinger = nullptr;
        }
        if (pair) {
            pair->client()->setConnectionListener(nullptr);
            pair->shutdown();
        }
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
            CS_Class* removed = nullptr;
            if (hostClass) server->unregisterClass(TestPinger_s::kClassName, removed);
            if (registeredClient) server->unregisterClass(Pinger_c::kClassName, removed);
        }
        pair.reset();
    }

    // The class objects outlive the framework: a component hands itself to its
    // class object when its last reference goes, which may be at the shutdown.
    Pinger_cClass clientClass;
    std::vector<std::unique_ptr<TestPinger_sClass>> retiredClasses;
    std::unique_ptr<TestPinger_sClass> hostClass;
    // The bridge's layer joins the framework, which stays up across the pair.
    BridgeLayerScope layer;
    ConnectionTestScope framework;
    std::shared_ptr<PingerHostScript> script = std::make_shared<PingerHostScript>();
    ClosedCounter listener;
    bool registeredClient = false;
    std::unique_ptr<LoopbackBridgePair> pair;
    CS_RCPtr<Pinger_c*> pinger;
};

// --- the start exchange ----------------------------------------------------------------

struct RevisionCase {
    const char* name;
    int16_t revision;
    int startRequests;
    uint32_t interval;
    uint32_t timeout;
};

std::ostream& operator<<(std::ostream& out, const RevisionCase& c) { return out << c.name; }

// The start exchange waits for the host's answer 30 s scaled: at the other tests'
// scale that is 300 ms, too short for a loaded machine, and a late answer leaves
// the defaults in place.
constexpr double kStartExchangeScale = 0.2;

class PingerRevision : public PingerTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(PingerRevision, StartExchangeFollowsTheHostsRevision) {
    const RevisionCase& c = GetParam();
    open(c.revision, 20000, 5000, kStartExchangeScale);
    EXPECT_TRUE(pinger->start(true));
    // start gives the new thread a moment to begin, which a loaded machine may not keep.
    EXPECT_TRUE(waitUntil([&] { return pinger->isThreadRunning(); }));
    if (c.startRequests > 0) {
        ASSERT_TRUE(waitUntil([&] { return script->startRequests.load() >= 1; }));
    }
    EXPECT_EQ(script->startRequests.load(), c.startRequests);
    EXPECT_EQ(pinger->getInterval(), c.interval);
    EXPECT_EQ(pinger->getTimeout(), c.timeout);
}

INSTANTIATE_TEST_SUITE_P(
    Revisions, PingerRevision,
    ::testing::Values(
        // No start request; the defaults apply.
        RevisionCase{"Revision2", 2, 0, Pinger_c::kDefaultIntervalMs, Pinger_c::kDefaultTimeoutMs},
        // A start request without an answer; the defaults apply.
        RevisionCase{"Revision3", 3, 1, Pinger_c::kDefaultIntervalMs, Pinger_c::kDefaultTimeoutMs},
        // The answer carries the host's interval and time-out.
        RevisionCase{"Revision4", 4, 1, 20000, 5000}),
    [](const ::testing::TestParamInfo<RevisionCase>& info) { return info.param.name; });

struct DelayCase {
    const char* name;
    int32_t interval;  // as the host sends them
    int32_t timeout;
    uint32_t expectedInterval;
    uint32_t expectedTimeout;
    const wchar_t* logged;
};

std::ostream& operator<<(std::ostream& out, const DelayCase& c) { return out << c.name; }

class PingerDelays : public PingerTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(PingerDelays, HostValuesAreHeldToTheirRange) {
    const DelayCase& c = GetParam();
    open(4, c.interval, c.timeout, kStartExchangeScale);
    pair->scope().clearLog();
    EXPECT_TRUE(pinger->start(true));
    EXPECT_EQ(pinger->getInterval(), c.expectedInterval);
    EXPECT_EQ(pinger->getTimeout(), c.expectedTimeout);
    if (c.logged != nullptr) {
        EXPECT_TRUE(pair->scope().logContains(c.logged)) << narrow(pair->scope().logText());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, PingerDelays,
    ::testing::Values(
        DelayCase{"InRange", 30000, 10000, 30000, 10000, nullptr},
        DelayCase{"IntervalForcedUpToTimeout", 10000, 30000, 30000, 30000,
                  L"Forcing the verification interval to be equal to the verification timeout (30000)."},
        // 0 and 0 would ping in a tight loop.
        DelayCase{
            "ZeroBecomesOneSecond", 0, 0, 1000, 1000,
            L"The host's connection verification interval of 0 ms is out of range. Using 1000 ms instead."},
        // Huge or negative values would never verify.
        DelayCase{
            "HugeBecomesOneHour", 7200000, 7200000, 3600000, 3600000,
            L"The host's connection verification timeout of 7200000 ms is out of range. Using 3600000 ms "
            L"instead."},
        DelayCase{"NegativeIsHuge", -1, 5000, 3600000, 5000,
                  L"The host's connection verification interval of 4294967295 ms is out of range."}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

// --- verification ------------------------------------------------------------------------

TEST_F(PingerTest, HostThatAnswersKeepsTheConnection) {
    // Windows of 100 ms: room for the answer's way through both bridges.
    open(4, 10000, 10000);
    ASSERT_TRUE(pinger->start(true));
    ASSERT_TRUE(waitUntil([&] { return script->pings.load() >= 5; }));
    EXPECT_EQ(listener.closed.load(), 0);
    EXPECT_TRUE(pinger->isThreadRunning());
    EXPECT_FALSE(pair->scope().logContains(L"Failed to ping the host"));
}

TEST_F(PingerTest, SilentHostIsReportedAsClosed) {
    // Windows of 100 ms, so the host has read the ping before the client gives up.
    open(4, 10000, 10000);
    script->answerPings = false;
    ASSERT_TRUE(pinger->start(true));
    ASSERT_TRUE(waitUntil([&] { return listener.closed.load() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !pinger->isThreadRunning(); }));
    EXPECT_GE(script->pings.load(), 1);
    const std::wstring log = pair->scope().logText();
    EXPECT_NE(log.find(L"Failed to ping the host (Error: "), std::wstring::npos) << narrow(log);
    EXPECT_NE(log.find(L"11118"), std::wstring::npos) << narrow(log);
    EXPECT_NE(log.find(L"127.0.0.1"), std::wstring::npos) << narrow(log);
    // The listener was taken out of the connection: nobody hears of the close twice.
    EXPECT_EQ(pair->client()->setConnectionListener(nullptr), nullptr);
    EXPECT_EQ(listener.closed.load(), 1);
}

TEST_F(PingerTest, AnyTrafficCountsAsLife) {
    // Windows of 100 ms; the host sends something every 2 ms but never answers a ping.
    open(4, 10000, 10000);
    script->answerPings = false;
    auto components = pair->addComponents(kTrafficId);
    std::atomic<int> received{0};
    components.first->onRequest(kTraffic, [&](CS_InRequest& request) {
        request.end();
        ++received;
    });
    std::atomic<bool> streaming{true};
    CS_RCPtr<ScriptedComponent*> hostHalf = components.second;
    std::thread host([&] {
        while (streaming.load()) {
            try {
                CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(hostHalf), kTraffic);
                request.flush();
                request.end();
            } catch (...) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    ASSERT_TRUE(pinger->start(true));
    EXPECT_TRUE(waitUntil([&] { return script->pings.load() >= 5; }));
    EXPECT_EQ(listener.closed.load(), 0);
    EXPECT_GT(received.load(), 0);
    streaming = false;
    host.join();
    // Without the traffic the same host is found silent.
    EXPECT_TRUE(waitUntil([&] { return listener.closed.load() == 1; }));
}

// --- threads -------------------------------------------------------------------------------

TEST_F(PingerTest, StartAgainKeepsTheOneThread) {
    open(4, 20000, 5000);
    ASSERT_TRUE(pinger->start(true));
    CS_RCPtr<PingerThread*> first = pinger->getThread();
    ASSERT_TRUE(first);
    script->interval = 40000;
    script->timeout = 10000;
    CS_RCPtr<TestPinger_s*> half = hostPinger();
    ASSERT_TRUE(half);
    half->sendStartAgain();
    ASSERT_TRUE(waitUntil([&] { return pinger->getInterval() == 40000u; }));
    EXPECT_EQ(pinger->getTimeout(), 10000u);
    EXPECT_EQ(script->startRequests.load(), 2);
    EXPECT_EQ(pinger->getThread().get(), first.get());
    EXPECT_TRUE(waitUntil([&] { return first->hasStarted(); }));
    EXPECT_FALSE(first->hasFinished());
}

TEST_F(PingerTest, StopEndsTheThreadInTheMiddleOfAWait) {
    // An hour between pings (36 s at this scale): only the stop can end the wait.
    open(4, 3600000, 3600000);
    ASSERT_TRUE(pinger->start(true));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(pinger->stop(kWaitMs), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(pinger->isThreadRunning());
    EXPECT_EQ(pinger->getState(), Pinger_c::kStateStopped);
    EXPECT_EQ(script->pings.load(), 0);
}

TEST_F(PingerTest, ReleaseClosesAConnectionThatIsStillOpen) {
    struct Case {
        bool closedBefore;
        bool logged;
    };
    const Case cases[] = {{false, true}, {true, false}};
    for (const Case& c : cases) {
        open(4);
        ASSERT_TRUE(pinger->start(true));
        if (c.closedBefore) pair->client()->close();
        pair->scope().clearLog();
        EXPECT_TRUE(pinger->release(CS_Component::kReleaseLocal, 5));
        ConnectionTestScope::report();
        EXPECT_EQ(pair->scope().logContains(L"Closing the connection from the pinger's release method."),
                  c.logged)
            << narrow(pair->scope().logText());
        EXPECT_TRUE(pair->client()->isClosed());
        EXPECT_EQ(pinger->getState(), Pinger_c::kStateReleased);
        EXPECT_FALSE(pinger->getThread());
        TearDown();
        script = std::make_shared<PingerHostScript>();
        // Components of the last round may still hand themselves to their class object.
        retiredClasses.push_back(std::move(hostClass));
        registeredClient = false;
    }
}

}  // namespace
