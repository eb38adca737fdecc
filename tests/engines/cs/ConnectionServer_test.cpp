/*
 * Runs a connection server on a loopback port inside the test process and connects real clients to
 * it over sockets. The first server of a test gets port 0, so the system picks a free port, which
 * getLocalPort() then tells the clients. The tests check how client and host connections pair up,
 * which transport is agreed on, and what happens when a connection cannot be made or the port is
 * taken. Host-side effects come about on other threads, so they are polled with waitUntil(). Where
 * connections were opened, the clients are destroyed and both ends settled before the fixture goes
 * away.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "CS_Connection.h"
#include "CS_ConnectionListener.h"
#include "CS_ConnectionServer.h"
#include "CS_Exception.h"
#include "CertFixtures.h"
#include "ConnectionTestScope.h"
#include "SSLLib.h"
#include "TQPClientNegotiator.h"
#include "TQPServerNegotiator.h"
#include "TestSecurityCourier.h"
#include "ZV_InetAddress.h"

namespace {

using zvtest::CertFixtures;
using zvtest::ConnectionTestScope;
using zvtest::TestSecurityCourier;

constexpr uint32_t kClientOffer = 0x3A00u;  // TLS or plain TCP, packet mode

// A host negotiator that serves its loopback clients as remote ones, so that the
// host's word decides the transport.
class RemoteClientsNegotiator : public veltrane::TQPServerNegotiator {
public:
    explicit RemoteClientsNegotiator(uint32_t hostWord) : TQPServerNegotiator(hostWord) {}

protected:
    bool isLocalClient(CS_Connection&) override { return false; }
};

// Counts the connections it made; answers none when told to.
class CountingFactory : public CS_ConnectionFactory {
public:
    // The call is counted before the refusal is looked at, so a refused connection still raises
    // the counter; the test that sets refuse expects made to be 1.
    CS_RCPtr<CS_Connection*> createConnection() override {
        ++made;
        if (refuse) return CS_RCPtr<CS_Connection*>();
        return CS_Connection::create();
    }
    std::atomic<int> made{0};
    std::atomic<bool> refuse{false};
};

// The client's side of a test: told when a connection ended, so that the
// connection's reader thread leaves its end to the test.
class ClosedNotes : public CS_ConnectionListener {
public:
    void connectionOpened(const CS_RCPtr<CS_Connection*>&) override {}
    void connectionClosed(const CS_RCPtr<CS_Connection*>&) override { ++closed; }
    std::atomic<int> closed{0};
};

// Polls every 5 ms until the condition holds or the time has passed. The condition is tested
// before the clock, so one that came true during the last sleep still counts. A condition that
// blocks is not interrupted.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A stopped reader thread finishes its last step on its own; the framework may
// only go down after it.
void settle(const CS_RCPtr<CS_Connection*>& connection) {
    // An empty pointer is skipped, as a slot whose connect failed holds no connection. Running out
    // of the 20 seconds is not reported here.
    if (connection) waitUntil([&] { return !connection->hasRunningReader(); }, 20000);
}

class ConnectionServerTest : public ::testing::Test {
protected:
    // SIGPIPE is ignored because a write to a socket whose other end has closed would by default
    // end the whole test process instead of returning an error.
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        CertFixtures::instance().trustTestCA();
    }
    void SetUp() override {
        const CertFixtures& certs = CertFixtures::instance();
        veltrane::SSLLib::setCertificateFile(UTL_String(certs.host().certFile.c_str()));
        veltrane::SSLLib::setPrivateKeyFile(UTL_String(certs.host().keyFile.c_str()));
    }

    // The listener is set before connect() starts, so the connection cannot end before it is in
    // place. A failing connect throws out of here and the caller gets no connection.
    CS_RCPtr<CS_Connection*> connectClient(int port, zvCS_SecurityMsgCourier* courier = nullptr) {
        CS_RCPtr<CS_Connection*> client = CS_Connection::create();
        client->setConnectionListener(&notes);
        client->connect(L"localhost", port,
                        CS_RCPtr<veltrane::ProtocolNegotiator*>(
                            new veltrane::TQPClientNegotiator(kClientOffer, courier)));
        return client;
    }

    ZV_InetAddress loopback() { return ZV_InetAddress::getAllByName("127.0.0.1").at(0); }

    // The built-in waits at a tenth: the handshake's hellos are awaited 500 ms,
    // room for a loaded machine (at a hundredth, 50 ms ran out).
    ConnectionTestScope scope{0.1};
    // Clients are given this member's address, so their reader threads must have ended before the
    // fixture is destroyed.
    ClosedNotes notes;
};

TEST_F(ConnectionServerTest, AcceptsEachConnectionOnItsOwnThreadAndDropsClosedOnes) {
    CountingFactory factory;
    CS_ConnectionServer server;
    server.start(CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPServerNegotiator(0x2000)),
                 loopback(), 0, &factory, 0, 0);
    ASSERT_GT(server.getLocalPort(), 0);
    ASSERT_TRUE(waitUntil([&] { return server.isRunning(); }));

    constexpr int kClients = 3;
    // Sized before the threads start: each thread writes its own element and the vector is not
    // resized, so no lock is needed.
    std::vector<CS_RCPtr<CS_Connection*>> clients(kClients);
    std::vector<std::thread> connecting;
    std::atomic<int> failures{0};
    for (int i = 0; i < kClients; ++i) {
        connecting.emplace_back([&, i] {
            try {
                clients[i] = connectClient(server.getLocalPort());
            } catch (...) {
                // An exception that left the thread's function would terminate the process, so it
                // is counted here and judged after the join.
                ++failures;
            }
        });
    }
    for (std::thread& t : connecting) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(factory.made.load(), kClients);
    // Waited for, since the server may still be entering a connection whose client has already
    // returned from connect().
    ASSERT_TRUE(waitUntil([&] { return server.getConnectionCount() == kClients; }));

    // The host's connection knows the client's id as its peer.
    std::vector<CS_RCPtr<CS_Connection*>> hosts;
    for (const auto& client : clients) {
        ASSERT_TRUE(client);
        CS_RCPtr<CS_Connection*> host;
        ASSERT_TRUE(server.findConnection(client->getPeerConnectionId(), host));
        EXPECT_EQ(host->getPeerConnectionId(), client->getConnectionId());
        EXPECT_EQ(host->getOrigin(), CS_Connection::kOriginAccepted);
        hosts.push_back(host);
    }

    // The client goes: its host connection leaves the map.
    CS_Connection::destroy(clients[0], true);
    EXPECT_TRUE(waitUntil([&] { return server.getConnectionCount() == kClients - 1; }));
    EXPECT_TRUE(waitUntil([&] { return hosts[0]->isClosed(); }));

    // The server goes down: every host connection closes, and the clients see it.
    server.shutdown();
    EXPECT_EQ(server.getConnectionCount(), 0u);
    for (const auto& host : hosts) EXPECT_TRUE(host->isClosed());
    // The test itself destroyed clients[0], so just the other two of the three are sure to report
    // an end the server caused; a third note would also pass.
    EXPECT_TRUE(waitUntil([&] { return notes.closed.load() >= kClients - 1; }));
    for (const auto& client : clients) CS_Connection::destroy(client, true);
    for (const auto& connection : clients) settle(connection);
    for (const auto& connection : hosts) settle(connection);
}

TEST_F(ConnectionServerTest, ServesTlsClients) {
    CS_ConnectionServer server;
    server.start(CS_RCPtr<veltrane::ProtocolNegotiator*>(new RemoteClientsNegotiator(0x1080)), loopback(), 0,
                 nullptr, 0, 0);
    TestSecurityCourier courier(TestSecurityCourier::Reply::Refuse);
    CS_RCPtr<CS_Connection*> client = connectClient(server.getLocalPort(), &courier);
    uint32_t options = 0;
    ASSERT_TRUE(client->getOptions(options));
    // The mask keeps the bits under test and drops the rest: 0x1A80, for example, gives 0x1080 and
    // passes, while 0x2A00 gives 0x2000 and fails.
    EXPECT_EQ(options & 0x30F0u, 0x1080u);
    EXPECT_EQ(courier.warnCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return server.getConnectionCount() == 1; }));
    CS_RCPtr<CS_Connection*> host;
    ASSERT_TRUE(server.findConnection(client->getPeerConnectionId(), host));
    server.shutdown();
    CS_Connection::destroy(client, true);
    settle(client);
    settle(host);
}

TEST_F(ConnectionServerTest, ConnectionThatCannotBeMadeEndsItsSocket) {
    CountingFactory factory;
    factory.refuse = true;
    CS_ConnectionServer server;
    server.start(CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPServerNegotiator(0x2000)),
                 loopback(), 0, &factory, 0, 0);
    EXPECT_THROW(connectClient(server.getLocalPort()), CS_Exception);
    EXPECT_EQ(factory.made.load(), 1);
    EXPECT_EQ(server.getConnectionCount(), 0u);
}

TEST_F(ConnectionServerTest, PortInUseFailsTheStart) {
    CS_ConnectionServer first;
    first.start(CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPServerNegotiator(0x2000)),
                loopback(), 0, nullptr, 0, 0);
    CS_ConnectionServer second;
    try {
        second.start(CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPServerNegotiator(0x2000)),
                     loopback(), first.getLocalPort(), nullptr, 0, 0);
        // FAIL() returns from the test rather than throwing, so the handler below does not catch
        // it.
        FAIL() << "the port is taken";
    } catch (const CS_Exception& e) {
        EXPECT_EQ(e.getId(), 3016);
    }
    EXPECT_EQ(second.getLocalPort(), 0);
}

}  // namespace
