#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_ConnectionDuplicator.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "ProtocolNegotiator.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"
#include "TestHostTree.h"
#include "WireTap.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
// Plain TCP with packet framing and no compression: the wire shows the requests as they are.
constexpr uint32_t kOffer = 0x3A00;
constexpr uint32_t kHostWord = 0x2000;

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

// A request of the host's connection component that the host does not wait
// for; the client's answer shows on the wire.
void sendOneWay(const CS_RCPtr<CS_Connection*>& hostSide, CS_RequestId requestId,
                const std::vector<int32_t>& args) {
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(hostSide), requestId);
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    for (int32_t value : args) channel->writeInt(value);
    request.flush();
    request.end();
}

class ConnectionDuplication : public ::testing::Test {
protected:
    // The built-in waits at a tenth: a hello through the wire tap is awaited
    // 500 ms, room for a loaded machine (at a hundredth, 50 ms ran out).
    explicit ConnectionDuplication(double timeScale = 0.1) : scope(timeScale) {}

    void connect() {
        host.setHello(HostHello::negotiate(kHostWord));
        tap = std::make_unique<WireTap>(host.port());
        client = CS_Connection::create();
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
            new veltrane::TQPClientNegotiator(kOffer, nullptr));
        client->connect(TestHost::kHostName, tap->port(), negotiator);
        session = host.waitForSession(kWaitMs);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->waitReady(kWaitMs));
        ASSERT_TRUE(session->started());
        hostSide = session->connection();
        ASSERT_TRUE(hostSide);
    }

    void TearDown() override {
        if (client) {
            client->getDuplicator().waitForDuplication(kWaitMs);
            CS_Connection::destroy(client, true);
        }
    }

    ConnectionTestScope scope;
    TestHost host;
    std::unique_ptr<WireTap> tap;
    CS_RCPtr<CS_Connection*> client;
    std::shared_ptr<HostSession> session;
    CS_RCPtr<CS_Connection*> hostSide;
};

// Long enough built-in waits that a second connection's hello visibly hangs.
class SlowDuplication : public ConnectionDuplication {
protected:
    SlowDuplication() : ConnectionDuplication(0.2) {}
};

TEST_F(ConnectionDuplication, DisconnectOptionTravelsAsTheBytesSay) {
    connect();
    struct Step {
        int32_t value;
        int32_t previous;
        const char* request;  // host to client
        const char* reply;    // client to host
    };
    const Step steps[] = {
        {3, 1, "02 00 00 00 04 A2 02 00 03", "02 00 00 00 04 A0 02 00 01"},
        {3, 3, "02 00 00 00 04 A2 02 00 03", "02 00 00 00 04 A0 02 00 03"},
        {0, 3, "02 00 00 00 04 A2 02 00 00", "02 00 00 00 04 A0 02 00 03"},
    };
    for (const Step& step : steps) {
        tap->clear();
        EXPECT_EQ(hostSide->setDisconnectOption(step.value), step.previous);
        EXPECT_EQ(toHex(tap->toClient(0)), toHex(hexBytes(step.request)));
        EXPECT_EQ(toHex(tap->toHost(0)), toHex(hexBytes(step.reply)));
    }
    EXPECT_EQ(client->getDisconnectOption(), 0);
}

TEST_F(ConnectionDuplication, HostGetsOneSecondConnectionThatGoesWithTheFirst) {
    connect();
    CS_RCPtr<CS_Connection*> second = hostSide->duplicate(kWaitMs);
    ASSERT_TRUE(second);
    std::shared_ptr<HostSession> secondSession = host.waitForSession(kWaitMs);
    ASSERT_TRUE(secondSession);
    EXPECT_EQ(secondSession->connection().get(), second.get());

    CS_RCPtr<CS_Connection*> duplicate = client->getDuplicator().getDuplicate();
    ASSERT_TRUE(duplicate);
    EXPECT_FALSE(duplicate->isClosed());
    EXPECT_EQ(duplicate->getPeerConnectionId(), second->getConnectionId());
    EXPECT_EQ(duplicate->getHostName(), client->getHostName());
    EXPECT_EQ(duplicate->getHostPort(), tap->port());
    // The second connection speaks for itself.
    EXPECT_EQ(second->setDisconnectOption(2), 1);

    // While it lives the host gets no further one.
    EXPECT_FALSE(hostSide->duplicate(kWaitMs));
    EXPECT_EQ(host.acceptedCount(), 2);
    EXPECT_EQ(client->getDuplicator().getDuplicate().get(), duplicate.get());

    CS_Connection::destroy(client, true);
    client = nullptr;
    EXPECT_TRUE(duplicate->isClosed());
    EXPECT_TRUE(secondSession->waitClosed(kWaitMs));
}

TEST_F(ConnectionDuplication, RefusedSecondConnectionLeavesNothingBehind) {
    connect();
    host.setHello(HostHello::error(5555));
    tap->clear();
    EXPECT_FALSE(hostSide->duplicate(kWaitMs));
    // The answer is 0 and the client's error id, which the host's failure carries.
    const int hostError = ConnectionTestScope::lastError();
    EXPECT_NE(hostError, 0);
    const std::vector<uint8_t> answer = tap->toHost(0);
    ASSERT_GE(answer.size(), 10u);
    EXPECT_EQ(toHex(std::vector<uint8_t>(answer.begin() + 5, answer.begin() + 9)), "A0 02 00 00");
    EXPECT_FALSE(client->getDuplicator().getDuplicate());
    // The first connection carries on, and the slot is free again.
    EXPECT_EQ(hostSide->setDisconnectOption(2), 1);
    host.setHello(HostHello::negotiate(kHostWord));
    EXPECT_TRUE(hostSide->duplicate(kWaitMs));
    EXPECT_TRUE(client->getDuplicator().getDuplicate());
}

TEST_F(SlowDuplication, SecondConnectionIsMadeBesideTheReaderThread) {
    connect();
    // The second connection's hello is never answered: its connect hangs for the hello's time-out.
    host.setRaw(true);
    tap->clear();
    sendOneWay(hostSide, CS_REQ_DUPLICATE_CONNECTION, {});
    std::unique_ptr<RawPeer> hanging = host.waitForRawPeer(kWaitMs);
    ASSERT_TRUE(hanging);
    sendOneWay(hostSide, CS_REQ_SET_DISCONNECT_OPTION, {7});
    sendOneWay(hostSide, CS_REQ_DUPLICATE_CONNECTION, {});

    // Both are answered by the reader thread while the duplication still waits:
    // the previous option, then a refusal (0 and 3014) of the second duplication.
    const std::vector<uint8_t> early = hexBytes(
        "02 00 00 00 04 A0 02 00 01 "
        "02 00 00 00 06 A0 02 00 00 97 46");
    ASSERT_TRUE(tap->waitToHost(0, early.size(), kWaitMs));
    std::vector<uint8_t> answers = tap->toHost(0);
    EXPECT_EQ(toHex(std::vector<uint8_t>(answers.begin(), answers.begin() + early.size())), toHex(early));
    EXPECT_EQ(client->getDisconnectOption(), 7);

    // Then the duplication gives up: 0 and its error, and nothing is kept.
    ASSERT_TRUE(client->getDuplicator().waitForDuplication(kWaitMs));
    // The answer may still be on its way through the tap.
    ASSERT_TRUE(tap->waitToHost(0, early.size() + 10, kWaitMs));
    answers = tap->toHost(0);
    ASSERT_GT(answers.size(), early.size() + 9);
    EXPECT_EQ(
        toHex(std::vector<uint8_t>(answers.begin() + early.size() + 5, answers.begin() + early.size() + 9)),
        "A0 02 00 00");
    EXPECT_FALSE(client->getDuplicator().getDuplicate());
    EXPECT_TRUE(hanging->waitForEnd(kWaitMs));
}

TEST_F(ConnectionDuplication, ReconnectOpensTheStoredHostAgain) {
    connect();
    client->close();
    ASSERT_TRUE(session->waitClosed(kWaitMs));
    ASSERT_TRUE(client->reconnect(nullptr));
    std::shared_ptr<HostSession> again = host.waitForSession(kWaitMs);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->waitReady(kWaitMs));
    EXPECT_TRUE(again->started());
    EXPECT_FALSE(client->isClosed());
    EXPECT_EQ(tap->connectionCount(), 2u);
    EXPECT_EQ(again->connection()->setDisconnectOption(4), 1);
    EXPECT_EQ(client->getDisconnectOption(), 4);
}

TEST_F(ConnectionDuplication, ReconnectWithoutStoredHostFails) {
    struct Case {
        const wchar_t* host;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {nullptr, L"Failed to reconnect to [null]."},
        {L"elsewhere.example", L"Failed to reconnect to elsewhere.example."},
    };
    for (const Case& c : cases) {
        CS_RCPtr<CS_Connection*> fresh = CS_Connection::create();
        scope.clearLog();
        EXPECT_FALSE(fresh->reconnect(c.host));
        ConnectionTestScope::report();
        EXPECT_TRUE(scope.logContains(c.logged)) << narrow(scope.logText());
        CS_Connection::destroy(fresh, false);
    }
}

TEST_F(ConnectionDuplication, ReleasingTheRemoteHalfResetsTheOptionAndCloses) {
    connect();
    EXPECT_EQ(hostSide->setDisconnectOption(3), 1);
    EXPECT_EQ(client->getDisconnectOption(), 3);
    client->releaseRemote(5);
    EXPECT_EQ(client->getDisconnectOption(), 1);
    EXPECT_TRUE(client->isClosed());
    EXPECT_TRUE(session->waitClosed(kWaitMs));
}

TEST_F(ConnectionDuplication, UnconnectedConnectionRefusesTheOperations) {
    CS_RCPtr<CS_Connection*> fresh = CS_Connection::create();
    scope.clearLog();
    EXPECT_FALSE(fresh->duplicate(kWaitMs));
    EXPECT_EQ(fresh->setDisconnectOption(5), 0);
    EXPECT_EQ(fresh->getDisconnectOption(), 1);
    ConnectionTestScope::report();
    EXPECT_TRUE(scope.logContains(L"Stack Trace: CS_Connection::duplicate ()")) << narrow(scope.logText());
    EXPECT_TRUE(scope.logContains(L"Failed to set connection's disconnect option."))
        << narrow(scope.logText());
    CS_Connection::destroy(fresh, false);
}

}  // namespace
