/*
 * Exercises bridges in pairs. Most tests join a client bridge and a host bridge over loopback and
 * put a scripted component on each side that echoes bytes or adds two integers, so a request from
 * either side comes back as a reply that can be checked. The suspend, connect and ownership tests
 * use an in-memory pair instead, and the connect tests play the peer by reading and writing its
 * raw messages. The loopback fixture installs the handlers before a test sends anything, and lets
 * go of the components before it shuts the pair down. Effects that show up on another thread are
 * polled for, because a send returns before the peer has acted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Bridge.h"
#include "CS_BridgeChannel.h"
#include "CS_BridgeCleanupThread.h"
#include "CS_ChannelListener.h"
#include "CS_ChannelListenerRegistry.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "LoopbackFixtures.h"
#include "MultiChannelRequestDispatcherFactory.h"
#include "TestHostTree.h"
#include "TimeScale.h"
#include "VeltraneException.h"

using namespace zvtest;

namespace {

constexpr int32_t kComponent = 0x10000101;
constexpr CS_RequestId kEcho = 7;
constexpr CS_RequestId kAdd = 8;
// Upper bound for a reply. A passing test goes on as soon as the reply is there, so the length
// costs time only on failure.
constexpr uint32_t kWaitMs = 10000;

// The term i * 31 repeats every 256 bytes, so i >> 8 is added to make neighbouring blocks differ
// and let a swapped or repeated block show up. With seed 9, byte 0 is 9, byte 1 is 40 and byte 256
// is 10, not 9 again.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return bytes;
}

// Answers request 7 with the bytes it carried, and request 8 with the sum of two integers.
void answerEchoes(const CS_RCPtr<ScriptedComponent*>& component) {
    answerEchoRequest(component, kEcho);
    component->onRequest(kAdd, [](CS_InRequest& request) {
        // The reply travels on the channel the request came in on, so both integers are read and
        // the request is ended before the reply is opened and the sum written.
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t a = channel->readInt();
        int32_t b = channel->readInt();
        request.end();
        CS_OutRequest reply(request);
        channel->writeInt(a + b);
        reply.flush();
        reply.end();
    });
}

std::vector<uint8_t> echo(const CS_RCPtr<ScriptedComponent*>& from, const std::vector<uint8_t>& bytes) {
    return sendEchoRequest(from, kEcho, bytes, kWaitMs);
}

int32_t add(const CS_RCPtr<ScriptedComponent*>& from, int32_t a, int32_t b) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(from), kAdd);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeInt(a);
    channel->writeInt(b);
    // The reply object is tied to the outgoing request before the wait. The sum is then read from
    // the same channel that carried the arguments, and the reply is ended before the request it
    // belongs to.
    CS_InRequest reply(out);
    out.waitForReply(reply, kWaitMs);
    int32_t sum = channel->readInt();
    reply.end();
    out.end();
    return sum;
}

// --- over loopback -------------------------------------------------------------------

class BridgeOverLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a missing bridge.
        ASSERT_TRUE(pair.clientBridge());
        ASSERT_TRUE(pair.hostBridge());
        components = pair.addComponents(kComponent);
        // Both sides get the handlers, so a test can ask from either end.
        answerEchoes(components.first);
        answerEchoes(components.second);
    }
    void TearDown() override {
        // The fixture's references to the components go first, while both bridges are still up.
        components = {};
        pair.shutdown();
    }

    LoopbackBridgePair pair;
    std::pair<CS_RCPtr<ScriptedComponent*>, CS_RCPtr<ScriptedComponent*>> components;
};

TEST_F(BridgeOverLoopback, TheTwoBridgesAreRegisteredUnderTheirNames) {
    EXPECT_EQ(pair.clientBridge()->getName(), L"Default");
    wchar_t second[64];
    // The second bridge's name carries its own id in lower-case hex, so an id of 0x1F would give
    // Default#0x1f. The expected text is built from the id because the number is not fixed in
    // advance.
    std::swprintf(second, 64, L"Default#0x%x", static_cast<unsigned>(pair.hostBridge()->getBridgeId()));
    EXPECT_EQ(pair.hostBridge()->getName(), second);
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    ASSERT_NE(server, nullptr);
    // A null name finds the bridge called Default. Both sides are compared as CS_Component
    // pointers, so any address shift between the bridge and that base is the same on each side.
    EXPECT_EQ(server->findBridge(nullptr).get(), static_cast<CS_Component*>(pair.clientBridge().get()));
    EXPECT_EQ(server->findBridge(second).get(), static_cast<CS_Component*>(pair.hostBridge().get()));
}

TEST_F(BridgeOverLoopback, EachThreadHasItsOwnChannel) {
    CS_RCPtr<CS_BridgeChannel*> mine = pair.clientBridge()->getThreadChannel();
    EXPECT_EQ(pair.clientBridge()->getThreadChannel().get(), mine.get());
    CS_RCPtr<CS_BridgeChannel*> other;
    // Joining at once makes the write to the captured pointer visible here. The first channel is
    // still held, so two different addresses really mean two channels.
    std::thread([&] { other = pair.clientBridge()->getThreadChannel(); }).join();
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), mine.get());
    EXPECT_GT(other->getId(), mine->getId());
    // The channel a component sends on is its thread's.
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.first), kAdd);
    EXPECT_EQ(out.getChannel().get(), static_cast<CS_Channel*>(mine.get()));
    out.getChannel()->writeInt(1);
    out.getChannel()->writeInt(2);
    CS_InRequest reply(out);
    out.waitForReply(reply, kWaitMs);
    EXPECT_EQ(out.getChannel()->readInt(), 3);
    reply.end();
    out.end();
}

TEST_F(BridgeOverLoopback, ANewThreadNeverGetsAnEndedThreadsChannel) {
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i) {
        // Each thread has ended before the next one starts, so the system may hand the same thread
        // id out again. The channel ids must differ even then. The join also keeps the three
        // push_back calls from overlapping.
        std::thread([&] { ids.push_back(pair.clientBridge()->getThreadChannel()->getId()); }).join();
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
}

TEST_F(BridgeOverLoopback, RequestsGoBothWaysOnManyChannelsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop goes on changing it while the threads
        // run. Everything else is shared by reference and outlives the joins below.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // The client asks the host, and the host asks the client.
                const CS_RCPtr<ScriptedComponent*>& from = t % 2 == 0 ? components.first : components.second;
                // The length varies with thread and round, from 17 bytes up to 17 + 300 + 888 =
                // 1205 for thread 3 in round 24, and the seed differs by thread, so bytes that
                // land on the wrong channel do not compare equal.
                std::vector<uint8_t> bytes = pattern(static_cast<size_t>(17 + t * 100 + r * 37), static_cast<uint8_t>(t));
                try {
                    if (echo(from, bytes) != bytes) ++failures;
                    if (add(from, t, r) != t + r) ++failures;
                } catch (...) {
                    // An exception that left the thread function would end the whole process, so
                    // it is counted as a failure instead.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // The host's channels for the client's ids came with its first use of each.
    EXPECT_GE(pair.hostBridge()->getChannelCount(), 2u);
}

TEST_F(BridgeOverLoopback, LargeRequestsAreSplitIntoBatchesAndJoinedAgain) {
    // The sizes sit just below and at 4096, at 262144, 5000 bytes past that, and at 700000, which
    // is more than twice 262144. A failure prints the size and not the bytes.
    for (size_t size : {size_t{4095}, size_t{4096}, size_t{0x40000}, size_t{0x40000 + 5000}, size_t{700000}}) {
        std::vector<uint8_t> bytes = pattern(size, 9);
        EXPECT_TRUE(echo(components.first, bytes) == bytes) << size;
    }
}

TEST_F(BridgeOverLoopback, ASlowListenerDoesNotHoldUpTheOtherChannels) {
    // The host's channel for this client thread gets a listener that reads
    // nothing; its data piles up far beyond its ring, while the replies of
    // another channel still arrive.
    class Deaf : public CS_ChannelListener {
    public:
        int32_t dataAvailable(CS_Channel*, int32_t) override { return 0; }
        bool channelClosing(CS_Channel*) override { return false; }
    } deaf;
    std::vector<uint8_t> bytes = pattern(5000, 1);
    // Carries the channel id out of the thread, so that the host's channel can be looked up by the
    // same id after the thread has ended.
    std::promise<int32_t> idOf;
    std::thread stuck([&] {
        CS_RCPtr<CS_BridgeChannel*> mine = pair.clientBridge()->getThreadChannel();
        // The id is handed over before any assertion. A fatal one returns only from this lambda,
        // and the get() outside would otherwise find a promise that was never filled.
        idOf.set_value(mine->getId());
        // First the host makes its channel for this id, then it goes deaf.
        EXPECT_EQ(add(components.first, 1, 1), 2);
        CS_RCPtr<CS_BridgeChannel*> hosts = pair.hostBridge()->findChannel(mine->getId());
        ASSERT_TRUE(hosts);
        hosts->setChannelListener(&deaf);
        // Thirty requests of 5000 bytes put at least 150000 bytes on the channel. No reply is
        // awaited, since the deaf listener lets none be produced.
        for (int i = 0; i < 30; ++i) {
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.first), kEcho);
            out.getChannel()->writeInt(static_cast<int32_t>(bytes.size()));
            out.getChannel()->write(bytes.data(), static_cast<int32_t>(bytes.size()));
            out.flush();
            out.end();
        }
    });
    int32_t stuckId = idOf.get_future().get();
    stuck.join();
    CS_RCPtr<CS_BridgeChannel*> piled = pair.hostBridge()->findChannel(stuckId);
    ASSERT_TRUE(piled);
    // The sends have returned, but the host takes the data in on its own time, so the amount is
    // polled.
    EXPECT_TRUE(waitUntil([&] { return piled->pendingInput() > CS_BridgeChannel::kRingSize; }));
    // Another channel is served meanwhile.
    EXPECT_EQ(add(components.first, 20, 22), 42);
    // The listener lives on this stack frame while the channel can last until TearDown, so it is
    // taken off first.
    piled->setChannelListener(nullptr);
}

// Request 2 from the host: which session object listens on the channels the
// host opens, and the block of ids this side numbers its own channels from.
class BridgeListenerRequest : public BridgeOverLoopback {
protected:
    class Recorder : public CS_ChannelListener {
    public:
        int32_t dataAvailable(CS_Channel*, int32_t) override {
            ++notices;
            return 0;
        }
        bool channelClosing(CS_Channel*) override { return false; }
        // Atomic because notices are counted while the test thread polls the value.
        std::atomic<int> notices{0};
    };

    // A member of the derived class is destroyed before the pair in the base class, so the pair
    // has to be shut down in TearDown and cannot be left to its destructor.
    Recorder recorder;

    // The host's bridge half sends request 2 to the client's.
    void sendRequest2(int32_t listenerId, int32_t offset, int32_t count) {
        // The three integers are read by position: listener id, offset, count. Nothing comes back
        // for this request, so callers have to poll for its effect.
        CS_RCPtr<CS_Channel*> channel = pair.hostConnection()->getChannel(true);
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(pair.hostBridge()), channel, CS_Bridge::kSetChannelListenerRequest);
        channel->writeInt(listenerId);
        channel->writeInt(offset);
        channel->writeInt(count);
        out.flush();
        out.end();
    }
    void SetUp() override {
        BridgeOverLoopback::SetUp();
        // Session objects are stored as untyped pointers, and registration is what tells this one
        // apart as a listener. The NotAListener case below depends on that.
        CS_ChannelListenerRegistry::add(&recorder);
    }
    // The channels that listen to the recorder go before it does.
    void TearDown() override {
        BridgeOverLoopback::TearDown();
        CS_ChannelListenerRegistry::remove(&recorder);
    }

    // The host sends a request to the client's component on a channel of its own.
    void hostSends() {
        // A fresh thread sends on a fresh channel, so the client meets an unknown id and has to
        // make a channel for it under the listener set at that moment.
        std::thread([&] {
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.second), kAdd);
            out.getChannel()->writeInt(1);
            out.getChannel()->writeInt(2);
            out.flush();
            out.end();
        }).join();
    }
};

TEST_F(BridgeListenerRequest, ChannelsForThePeerListenThroughTheNamedSessionObject) {
    // The cast picks the listener base before the pointer loses its type, so that the stored
    // address is the registered one.
    ASSERT_TRUE(pair.client()->addSessionObject(7, static_cast<CS_ChannelListener*>(&recorder)));
    sendRequest2(7, 0, 255);
    // The host may send only after the bridge has taken the new listener, or the channel could
    // still be made under the former one.
    ASSERT_TRUE(waitUntil([&] { return pair.clientBridge()->getListenerId() == 7; }));
    hostSends();
    EXPECT_TRUE(waitUntil([&] { return recorder.notices.load() > 0; }));
    // This side's own channels come from the server's minimum up to it plus 255.
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    CS_ComponentServer::getInstance()->getIdRange(minimum, maximum);
    EXPECT_EQ(pair.clientBridge()->getUpperIdBound(), static_cast<int32_t>(minimum + 255));
    EXPECT_EQ(pair.clientBridge()->getIdManager()->getMaximum(), minimum + 255);
    CS_RCPtr<CS_BridgeChannel*> fresh;
    // Only a channel made after the request can show the new block, so a new thread asks for one.
    // With offset 0 and count 255 its id may be the minimum, minimum + 255 or anything between.
    std::thread([&] { fresh = pair.clientBridge()->getThreadChannel(); }).join();
    ASSERT_TRUE(fresh);
    EXPECT_GE(static_cast<uint32_t>(fresh->getId()), minimum);
    EXPECT_LE(static_cast<uint32_t>(fresh->getId()), minimum + 255);
    void* removed = nullptr;
    pair.client()->removeSessionObject(7, removed);
}

struct RefusedCase {
    const char* name;
    int32_t listenerId;
    int32_t offset;
    int32_t count;
};

// Lets a failing case print its name in place of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class BridgeListenerRefusals : public BridgeListenerRequest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BridgeListenerRefusals, LeaveTheBridgeAsItWas) {
    const RefusedCase& c = GetParam();
    int untyped = 0;
    pair.client()->addSessionObject(7, static_cast<CS_ChannelListener*>(&recorder));
    // A session object of another kind, never registered as a listener.
    pair.client()->addSessionObject(8, &untyped);
    // The bound depends on the server's id range, so it is noted beforehand and compared with
    // itself.
    const int32_t boundBefore = pair.clientBridge()->getUpperIdBound();
    sendRequest2(c.listenerId, c.offset, c.count);
    // The log entry shows that the request was handled. Without this wait the checks below could
    // pass simply because nothing had arrived yet.
    EXPECT_TRUE(waitUntil([&] {
        return pair.scope().logContains(L"An error occurred in CS_Bridge::onSetChannelListener().");
    }));
    EXPECT_EQ(pair.clientBridge()->getListenerId(), 0);
    EXPECT_EQ(pair.clientBridge()->getUpperIdBound(), boundBefore);
    void* removed = nullptr;
    pair.client()->removeSessionObject(7, removed);
    pair.client()->removeSessionObject(8, removed);
}

// Id 9 is never added and id 8 is not a listener. The other rows name the valid listener 7, so the
// numbers alone must be refused: 0x0FFFFFF0 + 255 is 0x100000EF, and 0x7FFFFFFF added to itself
// wraps to -2 in 32 bits. The names end up in the test names, where only letters, digits and
// underscores may stand.
INSTANTIATE_TEST_SUITE_P(
    Bridge, BridgeListenerRefusals,
    ::testing::Values(RefusedCase{"NoSessionObject", 9, 0, 255}, RefusedCase{"NotAListener", 8, 0, 255},
                      RefusedCase{"NegativeOffset", 7, -1, 255}, RefusedCase{"NegativeCount", 7, 0, -5},
                      RefusedCase{"BlockPastTheRange", 7, 0x0FFFFFF0, 255},
                      RefusedCase{"BlockOverflows", 7, 0x7FFFFFFF, 0x7FFFFFFF}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(BridgeOverLoopback, APlainBridgeAnswersADuplicateRequestWithAnErrorId) {
    CS_RCPtr<CS_Channel*> channel = pair.hostConnection()->getChannel(true);
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(pair.hostBridge()), channel, CS_Bridge::kDuplicateRequest);
    channel->writeInt(0x10000200);
    channel->writeInt(1000);
    CS_ClassVersionMap first = peerVersions(4);
    CS_ClassVersionMap second;
    // The two maps follow the two integers in this order, and the second is left empty.
    first.write(channel.get());
    second.write(channel.get());
    CS_InRequest reply(out);
    out.waitForReply(reply, kWaitMs);
    // The flag comes first in the reply. Here it is false, and the error id follows it.
    EXPECT_FALSE(channel->readBoolean());
    EXPECT_EQ(channel->readInt(), CS_Bridge::kErrNotOffered);
    reply.end();
    out.end();
}

TEST_F(BridgeOverLoopback, TheHostsFirstUseOfAnIdMakesAChannelServedByTheFactorysDispatcher) {
    std::atomic<int> sum{0};
    std::thread::id on;
    components.first->onRequest(kAdd + 1, [&](CS_InRequest& request) {
        int32_t a = request.getChannel()->readInt();
        request.end();
        // The thread id is stored before the sum. The atomic store then makes it visible to the
        // test thread once that has read 42.
        on = std::this_thread::get_id();
        sum = a;
    });
    std::thread([&] {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.second), kAdd + 1);
        out.getChannel()->writeInt(42);
        out.flush();
        out.end();
    }).join();
    ASSERT_TRUE(waitUntil([&] { return sum.load() == 42; }));
    EXPECT_NE(on, std::this_thread::get_id());
    auto* factory = dynamic_cast<veltrane::MultiChannelRequestDispatcherFactory*>(pair.clientBridge()->getListenerFactory());
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->getDispatcher());
}

TEST_F(BridgeOverLoopback, ReleasingWithOpenChannelsWaitsForTheLastOne) {
    // A reference of its own lets the test inspect the bridge after the final release.
    CS_RCPtr<CS_Bridge*> bridge = pair.clientBridge();
    // A channel whose listener keeps it: the release must wait for it.
    class Keeper : public CS_ChannelListener {
    public:
        int32_t dataAvailable(CS_Channel*, int32_t) override { return 0; }
        bool channelClosing(CS_Channel*) override { return true; }
    } keeper;
    CS_RCPtr<CS_BridgeChannel*> kept = bridge->createBridgeChannel(0x20000100, -1);
    kept->setChannelListener(&keeper);
    // The release reports success although it is only pending: its final step has not run, no new
    // channel is handed out, and the cleanup thread holds the bridge until the last channel is
    // gone.
    EXPECT_TRUE(bridge->release(CS_Component::kReleaseLocal, 5));
    EXPECT_EQ(bridge->getBridgeReleaseMethod()->getState(), OneTimeMethod::NotRun);
    EXPECT_FALSE(bridge->getChannel(true));
    EXPECT_TRUE(CS_Bridge::getCleanupThread()->containsBridge(bridge.get()));
    // The last channel goes: the final release runs at once.
    EXPECT_TRUE(bridge->destroyChannel(0x20000100));
    EXPECT_EQ(bridge->getBridgeReleaseMethod()->getState(), 0);
    EXPECT_FALSE(CS_Bridge::getCleanupThread()->containsBridge(bridge.get()));
    kept = nullptr;
}

// --- suspend and resume ------------------------------------------------------------------------

TEST(BridgeSuspend, DiscardsThisSidesChannelsAndKeepsHandingOutChannels) {
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_Bridge*> bridge = pair.client();
    CS_RCPtr<CS_BridgeChannel*> own = bridge->getThreadChannel();
    // An id given from outside stands for a channel the peer opened. Suspending must leave it in
    // place, while the thread's own channel moves to the closed ones.
    CS_RCPtr<CS_BridgeChannel*> peers = bridge->createBridgeChannel(0x20000001, -1);
    const int32_t ownId = own->getId();
    EXPECT_TRUE(bridge->onSuspend());
    EXPECT_FALSE(bridge->findChannel(ownId));
    EXPECT_TRUE(bridge->findChannel(0x20000001));
    EXPECT_EQ(bridge->getClosedCount(), 1u);
    EXPECT_FALSE(bridge->isSuspended());
    // The same thread asks again and must get a new channel, not the closed one.
    CS_RCPtr<CS_BridgeChannel*> next = bridge->getThreadChannel();
    ASSERT_TRUE(next);
    EXPECT_NE(next->getId(), ownId);
    // Resuming empties the closed channels (the remote half cannot be remade
    // here: no class factory, so the resume itself fails).
    bridge->onResume(CS_Component::ClientRoles(2));
    EXPECT_EQ(bridge->getClosedCount(), 0u);
    own = nullptr;
    peers = nullptr;
    next = nullptr;
}

// --- relaying (request 4, 6) -------------------------------------------------------------------

TEST(BridgeConnect, ThePeersRevisionDecidesWhatTheConnectRequestDoes) {
    struct Case {
        int16_t revision;
        bool sends;
        bool waits;
        int thrown;  // 0: returns
    };
    // At revision 2 the call throws without sending, at 3 it sends and returns, and at 4 it sends
    // and then waits for an answer. None comes here, so that wait has to end in the connect error.
    for (const Case& c : {Case{2, false, false, CS_Bridge::kErrNotOffered}, Case{3, true, false, 0},
                          Case{4, true, true, CS_Bridge::kErrConnectFailed}}) {
        MemoryBridgePair pair(false, false, c.revision);
        double previous = veltrane::TimeScale::get();
        // Shortens the built-in waits to a hundredth for the unanswered case. The former scale is
        // put back before the checks, so later tests keep their own timing.
        veltrane::TimeScale::set(0.01);
        int thrown = 0;
        try {
            pair.client()->connectToBridgeTarget(L"relay.example");
        } catch (const veltrane::Exception& e) {
            thrown = e.getId();
        }
        veltrane::TimeScale::set(previous);
        EXPECT_EQ(thrown, c.thrown) << c.revision;
        std::vector<uint8_t> sent = pair.pair().toHost().takeMessage();
        // The string has its length in front: 00 0D is 13, the number of characters in
        // relay.example.
        if (c.sends) {
            // Request 4 to the peer's bridge: the target as a string, then 0.
            EXPECT_EQ(toHex(sent), "40 01 05 04 00 0D 72 65 6C 61 79 2E 65 78 61 6D 70 6C 65 00") << c.revision;
        } else {
            EXPECT_TRUE(sent.empty()) << c.revision;
        }
    }
}

TEST(BridgeConnect, ThePeersAnswerEndsTheWait) {
    for (bool connected : {true, false}) {
        MemoryBridgePair pair(true, false, 4);
        // Starts at -1, which is neither success nor an error id expected here, so a call that
        // never finished would be noticed.
        std::atomic<int> thrown{-1};
        std::thread caller([&] {
            try {
                pair.client()->connectToBridgeTarget(L"relay");
                thrown = 0;
            } catch (const veltrane::Exception& e) {
                thrown = e.getId();
            }
        });
        // The answer is written only after the request has been seen, so the caller has already
        // sent it. Calling take() also removes the bytes from the stream.
        ASSERT_TRUE(waitUntil([&] { return !pair.pair().toHost().take().empty(); }));
        // Request 6 to the client's bridge with the result.
        pair.pair().toClient().write(hexBytes(connected ? "40 01 05 06 01" : "40 01 05 06 00"));
        caller.join();
        EXPECT_EQ(thrown.load(), connected ? 0 : CS_Bridge::kErrConnectFailed);
    }
}

TEST(BridgeOwnership, APlainBridgeNeverOwnsItsListeners) {
    MemoryBridgePair pair(false, false);
    // Asking for what already holds is accepted, and only the change to owning throws.
    EXPECT_NO_THROW(pair.client()->setOwnsListeners(false));
    EXPECT_THROW(pair.client()->setOwnsListeners(true), veltrane::Exception);
}

}  // namespace
