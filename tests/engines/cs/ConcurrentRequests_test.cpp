// Several threads make synchronous requests on one connection at once, directly
// and through a bridge. The waits follow one another on the connection, and
// every reply reaches the caller that sent its request: the reply carries the
// caller's own numbers back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "LoopbackFixtures.h"
#include "ScriptedComponent.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"

using namespace zvtest;

namespace {

constexpr int32_t kFirstPairId = 0x10000201;
constexpr CS_RequestId kEcho = 7;
constexpr uint32_t kWaitMs = 20000;

struct Case {
    const char* name;
    uint32_t offer;
    int threads;
    bool oneComponent;  // every thread talks to the same component
    size_t payload;     // bytes beyond the caller's numbers; past 4096 a request leaves in pieces
    int rounds;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

uint8_t byteAt(int thread, int round, size_t i) { return static_cast<uint8_t>(thread * 41 + round * 7 + i); }

// The host's half answers with the caller's numbers and bytes, reversed.
void answerWithTheCallersNumbers(const CS_RCPtr<ScriptedComponent*>& peer) {
    peer->onRequest(kEcho, [](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        const int32_t thread = channel->readInt();
        const int32_t round = channel->readInt();
        const int32_t size = channel->readInt();
        std::vector<uint8_t> bytes(size > 0 ? static_cast<size_t>(size) : 0);
        if (size > 0) channel->readFully(bytes.data(), 0, size);
        request.end();
        CS_OutRequest reply(request);
        channel->writeInt(round);
        channel->writeInt(thread);
        channel->writeInt(size);
        std::vector<uint8_t> back(bytes.rbegin(), bytes.rend());
        if (size > 0) channel->write(back.data(), size);
        reply.flush();
        reply.end();
    });
}

struct Tally {
    int failures = 0;
    int wrongCaller = 0;
    int answered = 0;
};

void expectEveryReplyAtItsCaller(const Tally& tally, const Case& c, const std::wstring& log) {
    EXPECT_EQ(tally.failures, 0) << log;
    EXPECT_EQ(tally.wrongCaller, 0);
    EXPECT_EQ(tally.answered, c.threads * c.rounds);
}

// Each thread sends its rounds of echo requests to its component (or all to the
// first) and checks that every reply carries its own numbers and bytes.
Tally callFromThreads(const Case& c, const std::vector<CS_RCPtr<ScriptedComponent*>>& mine) {
    std::atomic<int> failures{0};
    std::atomic<int> wrongCaller{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < c.threads; ++t) {
        callers.emplace_back([&, t] {
            const CS_RCPtr<ScriptedComponent*>& component = mine[static_cast<size_t>(c.oneComponent ? 0 : t)];
            std::vector<uint8_t> bytes(c.payload);
            std::vector<uint8_t> back(c.payload);
            for (int r = 0; r < c.rounds; ++r) {
                for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = byteAt(t, r, i);
                try {
                    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(component), kEcho);
                    CS_RCPtr<CS_Channel*> channel = out.getChannel();
                    channel->writeInt(t);
                    channel->writeInt(r);
                    channel->writeInt(static_cast<int32_t>(bytes.size()));
                    if (!bytes.empty()) channel->write(bytes.data(), static_cast<int32_t>(bytes.size()));
                    CS_InRequest reply(out);
                    out.waitForReply(reply, kWaitMs);
                    const int32_t round = channel->readInt();
                    const int32_t thread = channel->readInt();
                    const int32_t size = channel->readInt();
                    bool same = round == r && thread == t && size == static_cast<int32_t>(bytes.size());
                    if (same && size > 0) {
                        channel->readFully(back.data(), 0, size);
                        for (size_t i = 0; i < back.size(); ++i)
                            same = same && back[i] == bytes[back.size() - 1 - i];
                    }
                    reply.end();
                    out.end();
                    if (!same) wrongCaller.fetch_add(1);
                    answered.fetch_add(1);
                } catch (...) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (auto& caller : callers) caller.join();

    Tally tally;
    tally.failures = failures.load();
    tally.wrongCaller = wrongCaller.load();
    tally.answered = answered.load();
    return tally;
}

class ConcurrentRequests : public ::testing::TestWithParam<Case> {};

TEST_P(ConcurrentRequests, EachReplyReachesItsOwnCaller) {
    const Case c = GetParam();
    ConnectionTestScope scope(1.0);
    TestHost host;
    host.setHello(HostHello::negotiate(0x2000));
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    client->connect(
        TestHost::kHostName, host.port(),
        CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(c.offer, nullptr)));
    std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitReady(kWaitMs));
    ASSERT_TRUE(session->started());
    ASSERT_TRUE(eventually([&] { return client->getMode() == CS_ChannelConnection::kDuplex; }));

    const int components = c.oneComponent ? 1 : c.threads;
    std::vector<CS_RCPtr<ScriptedComponent*>> mine;
    for (int i = 0; i < components; ++i) {
        CS_RCPtr<ScriptedComponent*> peer = session->addComponent(kFirstPairId + i);
        answerWithTheCallersNumbers(peer);
        mine.push_back(ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kFirstPairId + i));
    }

    expectEveryReplyAtItsCaller(callFromThreads(c, mine), c, scope.logText());
    CS_Connection::destroy(client, true);
    EXPECT_TRUE(session->waitClosed(kWaitMs));
}

const Case kCases[] = {
    {"FourThreadsOneComponent", 0x3A01, 4, true, 16, 60},
    {"FourThreadsOwnComponents", 0x3A01, 4, false, 16, 60},
    {"PlainFramingEightThreads", 0x3A00, 8, false, 200, 30},
    {"RequestsInPieces", 0x3A01, 3, false, 9000, 15},
    {"NoFramingOwnComponents", 0x3201, 4, false, 300, 30},
};

INSTANTIATE_TEST_SUITE_P(Stacks, ConcurrentRequests, ::testing::ValuesIn(kCases), caseName);

}  // namespace

namespace {

// Through a bridge made as the session makes it: each thread has a bridge
// channel of its own, and the replies come back in the bridge's batches. A
// new pair each time: the first requests of fresh channels race the channels'
// making on the host.
class ConcurrentBridgeRequests : public ::testing::TestWithParam<Case> {};

TEST_P(ConcurrentBridgeRequests, EachReplyReachesItsOwnCaller) {
    const Case c = GetParam();
    LoopbackBridgePair pair(c.offer, 0x2000, 1.0);
    ASSERT_TRUE(pair.client());
    std::vector<CS_RCPtr<ScriptedComponent*>> mine;
    const int components = c.oneComponent ? 1 : c.threads;
    for (int i = 0; i < components; ++i) {
        auto halves = pair.addComponents(kFirstPairId + i);
        ASSERT_TRUE(halves.first && halves.second);
        answerWithTheCallersNumbers(halves.second);
        mine.push_back(halves.first);
    }
    expectEveryReplyAtItsCaller(callFromThreads(c, mine), c, L"");
}

const Case kBridgeCases[] = {
    {"FourThreadsOneComponent", 0x3A01, 4, true, 32, 40},
    {"FourThreadsOwnComponents", 0x3A01, 4, false, 32, 40},
    {"RequestsInPieces", 0x3A00, 3, false, 9000, 10},
};

INSTANTIATE_TEST_SUITE_P(Stacks, ConcurrentBridgeRequests, ::testing::ValuesIn(kBridgeCases), caseName);

}  // namespace

namespace {

constexpr CS_RequestId kSlow = 11;
constexpr CS_RequestId kPoke = 12;
constexpr CS_RequestId kNested = 13;

// While a caller waits, the host sends a request whose handler on the reader
// thread makes a synchronous request of its own, and only then the caller's
// reply. Neither wait may hold the other up: the caller gets its reply and the
// handler its own, each within its time.
TEST(ConcurrentRequests, ARequestMadeOnTheReaderThreadDoesNotHoldUpAWaitingCaller) {
    constexpr uint32_t kShortWaitMs = 3000;
    ConnectionTestScope scope(1.0);
    TestHost host;
    host.setHello(HostHello::negotiate(0x2000));
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    client->connect(
        TestHost::kHostName, host.port(),
        CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(0x3A01, nullptr)));
    std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitReady(kWaitMs));
    ASSERT_TRUE(eventually([&] { return client->getMode() == CS_ChannelConnection::kDuplex; }));

    CS_RCPtr<ScriptedComponent*> hostFirst = session->addComponent(kFirstPairId);
    CS_RCPtr<ScriptedComponent*> hostSecond = session->addComponent(kFirstPairId + 1);
    hostFirst->onRequest(kSlow, [hostSecond](CS_InRequest& request) {
        request.end();
        {
            CS_OutRequest poke(CS_RCPtr<CS_ComponentNode*>(hostSecond), kPoke);
            poke.flush();
            poke.end();
        }
        CS_OutRequest reply(request);
        reply.getChannel()->writeInt(42);
        reply.flush();
        reply.end();
    });
    hostSecond->onRequest(kNested, [](CS_InRequest& request) {
        request.end();
        CS_OutRequest reply(request);
        reply.getChannel()->writeInt(7);
        reply.flush();
        reply.end();
    });

    CS_RCPtr<ScriptedComponent*> first =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kFirstPairId);
    CS_RCPtr<ScriptedComponent*> second =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kFirstPairId + 1);
    std::atomic<int> nested{0};
    // Not a smart pointer: the handler must not keep its own component alive.
    ScriptedComponent* self = second.get();
    second->onRequest(kPoke, [&nested, self](CS_InRequest& request) {
        request.end();
        try {
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(self), kNested);
            CS_InRequest reply(out);
            out.waitForReply(reply, kShortWaitMs);
            nested = reply.getChannel()->readInt();
            reply.end();
            out.end();
        } catch (...) {
            nested = -1;
        }
    });

    int32_t answer = 0;
    try {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(first), kSlow);
        CS_InRequest reply(out);
        out.waitForReply(reply, kShortWaitMs);
        answer = out.getChannel()->readInt();
        reply.end();
        out.end();
    } catch (...) {
        answer = -1;
    }
    EXPECT_EQ(answer, 42) << scope.logText();
    EXPECT_TRUE(eventually([&] { return nested.load() != 0; }));
    EXPECT_EQ(nested.load(), 7);
    CS_Connection::destroy(client, true);
    EXPECT_TRUE(session->waitClosed(kWaitMs));
}

}  // namespace
