/*
 * Tests CS_Connection from creation to close: id allocation, failures before the connection
 * stands, the reader thread's modes, and the id ranges and session objects a connection keeps.
 * Failures are read from two places, the exception's id that failureOf() returns and the log and
 * last connection error that ConnectionTestScope gives. Tests with an open connection talk to a
 * TestHost in the same process, with a component of the same id at both ends. The reader thread
 * works beside the test, so its effects are polled with eventually(). A socket factory installed
 * before main() lets a test make sockets look unconnected.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_ConnectionListener.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "PlainSocketImpl.h"
#include "ScriptedComponent.h"
#include "ServerSocket.h"
#include "Socket.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"
#include "TestHostTree.h"
#include "ZV_InetAddress.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr int32_t kPairId = 0x10000101;

template <class F>
bool eventually(F condition, int tries = 2000) {
    // The 2000 default tries sleep 5 ms each, so a condition that stays false takes at least 10
    // seconds to fail. The check after the loop covers the last sleep.
    for (int i = 0; i < tries; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(uint32_t offer = 0x3A01) {
    return CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(offer, nullptr));
}

// The situation id the call ended with (the exception's last error), or -1.
template <class F>
int failureOf(F body) {
    // A result of 0 still means that the body threw, with an exception whose id is 0; -1 is the
    // answer for no exception. Callers look into the log after this returns, when report() has
    // run. Exceptions of other types pass through to the test framework.
    try {
        body();
    } catch (const veltrane::Exception& e) {
        ConnectionTestScope::report();
        return e.getId();
    }
    return -1;
}

// Sockets of this test process come from here: normal ones, unless a test asks
// for a socket that reports no connection and no error.
std::atomic<bool> g_silentSockets{false};

class MaybeSilentSocketImpl : public PlainSocketImpl {
public:
    // The flag is read at each call, not when the socket is made, so switching it also changes the
    // answer of sockets that exist already.
    bool isConnected() const override { return !g_silentSockets.load() && PlainSocketImpl::isConnected(); }
};

class MaybeSilentFactory : public SocketImplFactory {
public:
    std::unique_ptr<SocketImpl> createSocketImpl() override {
        return std::make_unique<MaybeSilentSocketImpl>();
    }
};

// The initializer runs during static initialization, before main(), so the factory is in place
// before a test opens a socket. The factory is a function-local static because the socket class
// gets its address, which must stay valid after the lambda returns.
[[maybe_unused]] const bool g_factoryInstalled = [] {
    static MaybeSilentFactory factory;
    Socket::setSocketImplFactory(&factory);
    return true;
}();

class Listener : public CS_ConnectionListener {
public:
    void connectionOpened(const CS_RCPtr<CS_Connection*>&) override { ++opened; }
    void connectionClosed(const CS_RCPtr<CS_Connection*>&) override { ++closed; }
    std::atomic<int> opened{0};
    std::atomic<int> closed{0};
};

// Port 0 makes the system pick a free port. Its number is read before close(), which leaves a port
// where nothing listens and a connect is refused.
int closedPort() {
    ServerSocket socket(0, 1, ZV_InetAddress("127.0.0.1"));
    int port = socket.getLocalPort();
    socket.close();
    return port;
}

// --- creation ---------------------------------------------------------------------------

TEST(ConnectionCreation, BeforeTheConnectionLayerRunsNothingIsMade) {
    ConnectionTestScope scope;
    CS_Connection::shutdown();
    EXPECT_EQ(failureOf([] { CS_Connection::create(); }), 0);
    EXPECT_TRUE(scope.logContains(L"Situation 3014 "));
    EXPECT_TRUE(scope.logContains(L"An error occurred in CS_Connection::CS_Connection ()"));
    EXPECT_TRUE(scope.logContains(L"Situation 3016 "));
    EXPECT_TRUE(scope.logContains(L"Stack Trace: CS_Connection::create()"));
    CS_Connection::startup();
}

TEST(ConnectionCreation, WithTheIdRangeUsedUpNoConnectionIsMade) {
    // The scope limits the ids to 1 through 3. The vector keeps the three connections alive, and
    // with them their ids, so the fourth create() finds none left.
    ConnectionTestScope scope(0.01, 1, 3);
    std::vector<CS_RCPtr<CS_Connection*>> made;
    for (int i = 0; i < 3; ++i) made.push_back(CS_Connection::create());
    EXPECT_EQ(made.back()->getConnectionId(), 3u);
    EXPECT_EQ(failureOf([] { CS_Connection::create(); }), 0);
    EXPECT_TRUE(scope.logContains(L"Situation 11112 "));
    EXPECT_TRUE(scope.logContains(L"Situation 3016 "));
    // A freed id serves again.
    made.pop_back();
    EXPECT_EQ(CS_Connection::create()->getConnectionId(), 3u);
}

TEST(ConnectionClass, RefusesPeerRevisionsBelow1AndOtherMajorOrMinor) {
    ConnectionTestScope scope;
    CS_Class* registered = nullptr;
    ASSERT_TRUE(CS_ComponentServer::getInstance()->findClass(CS_Connection::kClassName, registered));
    EXPECT_EQ(registered->getVersion(), CS_Version(4, 0, 1, 0));
    CS_ConnectionClass classObject;
    EXPECT_TRUE(classObject.isCompatible(CS_Version(4, 0, 1, 0)));
    EXPECT_TRUE(classObject.isCompatible(CS_Version(4, 0, 7, 3)));
    EXPECT_FALSE(classObject.isCompatible(CS_Version(4, 0, 0, 9)));
    EXPECT_FALSE(classObject.isCompatible(CS_Version(4, 1, 1, 0)));
    EXPECT_FALSE(classObject.isCompatible(CS_Version(5, 0, 1, 0)));
}

TEST(ConnectionClass, ReleaseNeverFreesAConnectionOthersStillHold) {
    ConnectionTestScope scope;
    CS_ConnectionClass classObject;
    // A fresh instance that nobody took goes with the release.
    EXPECT_TRUE(classObject.release(classObject.newInstance()));
    // A held one is released and closed, and lives on for its holder.
    CS_RCPtr<CS_Connection*> held = CS_Connection::create();
    CS_RCPtr<ScriptedComponent*> child = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(held), kPairId);
    // release() gets the raw pointer while held still counts as a reference, so the object must
    // survive: the next line reads its state through held.
    EXPECT_TRUE(classObject.release(held.get()));
    EXPECT_EQ(held->getState(), CS_Connection::kStateClosed);
    EXPECT_FALSE(child->getParentComponent());
    EXPECT_FALSE(classObject.release(nullptr));
}

// --- the socket stages --------------------------------------------------------------------

struct StageCase {
    const char* name;
    std::wstring host;
    int port;  // -1: a closed loopback port
    uint32_t options;
    int lastConnectionError;
    std::wstring logged;
};

std::ostream& operator<<(std::ostream& out, const StageCase& c) { return out << c.name; }

class SocketStage : public ::testing::TestWithParam<StageCase> {
protected:
    ConnectionTestScope scope;
};

TEST_P(SocketStage, FailsWithItsSituationAndLastConnectionError) {
    const StageCase& c = GetParam();
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    const int port = c.port < 0 ? closedPort() : c.port;
    EXPECT_EQ(failureOf([&] { connection->connect(c.host.c_str(), port, c.options); }), 0);
    EXPECT_EQ(ConnectionTestScope::lastConnectionError(), c.lastConnectionError);
    EXPECT_TRUE(scope.logContains(c.logged)) << c.name;
    EXPECT_TRUE(scope.logContains(L"Stack Trace: CS_Connection::connect (host = "));
    EXPECT_EQ(connection->getState() & CS_Connection::kStateSocketConfigured, 0u);
}

// 0x3801 is the usual offer 0x3A01 without bit 0x200; it fails before a socket exists, so port 1
// needs no listener. Names under .invalid are reserved and do not resolve, which makes the lookup
// fail. The refused case expects the system's own error text for ECONNREFUSED and takes its port
// from closedPort().
INSTANTIATE_TEST_SUITE_P(
    Failures, SocketStage,
    ::testing::Values(
        StageCase{"NoOption200", L"127.0.0.1", 1, 0x3801, 0, L"Situation 11079 "},
        StageCase{"HostNameTooLong", std::wstring(300, L'h'), 1, 0x3A01, 0, L"Situation 3021 "},
        StageCase{"Refused", L"127.0.0.1", -1, 0x3A01, 25,
                  L"Situation 11114 occurred in Module 0x80000080, (ECONNREFUSED) Connection refused"},
        StageCase{"UnknownHost", L"zentrova-test.invalid", 1, 0x3A01, 24, L"Situation 11223 "}),
    [](const ::testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

TEST(SocketStage, WithoutOption200NoSocketIsMade) {
    ConnectionTestScope scope;
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    failureOf([&] { connection->connect(L"127.0.0.1", 1, 0x3801u); });
    EXPECT_FALSE(connection->hasSocket());
}

// The quiet termination reaches the owner unchanged, from the socket stage and
// from the host's hello alike; the connection stays as it was until its owner
// lets go of it, and then it ends (its socket closes).
struct QuietCase {
    const char* name;
    bool silentSocket;       // the socket reports neither a connection nor an error
    const char* helloReply;  // else the host's hello answer
};

std::ostream& operator<<(std::ostream& out, const QuietCase& c) { return out << c.name; }

class QuietTermination : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietTermination, PassesThroughAndEndsWithTheOwnersLastReference) {
    const QuietCase& c = GetParam();
    ConnectionTestScope scope;
    TestHost host;
    host.setRaw(true);
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    // Set before the connect thread starts and cleared after outcome.get() has seen it end, so the
    // whole connect runs under one setting.
    if (c.silentSocket) g_silentSockets.store(true);
    // The connect runs on a second thread because it blocks until this one, playing the raw host,
    // has answered the hello. The pair holds the exception's id and whether it came as a
    // CS_Exception, whose handler therefore stands first; -1 means that nothing was thrown.
    std::future<std::pair<int, bool>> outcome = std::async(std::launch::async, [&] {
        try {
            connection->connect(TestHost::kHostName, host.port(), negotiator());
        } catch (const CS_Exception& e) {
            return std::make_pair(e.getId(), true);
        } catch (const veltrane::Exception& e) {
            return std::make_pair(e.getId(), false);
        }
        return std::make_pair(-1, false);
    });
    std::unique_ptr<RawPeer> peer = host.waitForRawPeer(kWaitMs);
    ASSERT_TRUE(peer);
    if (!c.silentSocket) {
        EXPECT_EQ(peer->read(8, kWaitMs).size(), 8u);
        peer->write(hexBytes(c.helloReply));
    }
    std::pair<int, bool> thrown = outcome.get();
    g_silentSockets.store(false);
    EXPECT_EQ(thrown.first, 11376);
    EXPECT_FALSE(thrown.second) << "wrapped in a CS_Exception";
    EXPECT_NE(connection->getState(), CS_Connection::kStateClosed);
    EXPECT_EQ(ConnectionTestScope::lastConnectionError(), 0);
    EXPECT_FALSE(scope.logContains(L"Stack Trace: CS_Connection::connect"));
    EXPECT_FALSE(scope.logContains(L"Failed to negotiate protocol"));
    EXPECT_FALSE(peer->waitForEnd(50));
    // Only the owner holds it now.
    CS_RCPtr<CS_Connection*> found;
    EXPECT_FALSE(CS_Connection::findConnection(static_cast<int32_t>(connection->getConnectionId()), found));
    connection = nullptr;
    EXPECT_TRUE(peer->waitForEnd(kWaitMs));
}

// Read as big-endian 16-bit numbers, FF FF is -1 and 2C 70 is 0x2C70 = 11264 + 112 = 11376, the id
// that connect() must throw unchanged.
INSTANTIATE_TEST_SUITE_P(Sources, QuietTermination,
                         ::testing::Values(QuietCase{"SocketStage", true, nullptr},
                                           // Version -1 with the error id 11376.
                                           QuietCase{"HostHello", false, "FF FF 80 80 2C 70 00 00"}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) {
                             return std::string(info.param.name);
                         });

// --- an open connection ---------------------------------------------------------------------

class OpenConnection : public ::testing::Test {
protected:
    // The listener and the child are in place before connect(), so the opening can be reported and
    // a request from the host finds its target as soon as the reader runs. The host sets up its
    // session on its own side, hence the waits before the peer component is added.
    void open(CS_ConnectionListener* listener = nullptr) {
        client = CS_Connection::create();
        client->setConnectionListener(listener);
        child = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kPairId);
        client->connect(TestHost::kHostName, host.port(), negotiator());
        session = host.waitForSession(kWaitMs);
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->waitReady(kWaitMs));
        ASSERT_TRUE(session->started());
        peer = session->addComponent(kPairId);
    }
    // The host sends a one-way request to the client's child.
    void hostSends(CS_RequestId id) {
        // Uses peer, so the host's component must have been added first, by open() or by the test.
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(peer), id);
        out.flush();
        out.end();
    }

    ConnectionTestScope scope;
    TestHost host;
    CS_RCPtr<CS_Connection*> client;
    CS_RCPtr<ScriptedComponent*> child;
    std::shared_ptr<HostSession> session;
    CS_RCPtr<ScriptedComponent*> peer;
};

TEST_F(OpenConnection, CloseTwiceChangesNothingTheSecondTime) {
    open();
    EXPECT_TRUE(client->close());
    EXPECT_EQ(client->getState(), CS_Connection::kStateClosed);
    EXPECT_TRUE(client->isClosed());
    EXPECT_FALSE(client->getChannel(true));
    EXPECT_TRUE(client->close());
    // close() answers true both times, so its result cannot reveal a second teardown; the closing
    // line, which must stand in the log exactly once, can.
    size_t closing = 0;
    for (const std::wstring& line : scope.logLines())
        closing += line == L"Closing the connection to 127.0.0.1.\n";
    EXPECT_EQ(closing, 1u);
    CS_Connection::destroy(client, true);
}

TEST_F(OpenConnection, WithoutListenerTheReaderThreadDestroysTheConnection) {
    open();
    session->close();
    // The reader thread does this teardown by itself after the host has closed, so its steps are
    // waited for one by one.
    EXPECT_TRUE(eventually([&] { return client->getState() == CS_Connection::kStateClosed; }));
    // Released: the child has left its parent.
    EXPECT_TRUE(eventually([&] { return !child->getParentComponent(); }));
    EXPECT_TRUE(eventually([&] { return !client->hasRunningReader(); }));
    EXPECT_TRUE(
        scope.logContains(L"An exception occurred in CS_Connection::run (). The connection will terminate."));
}

TEST_F(OpenConnection, AListenerIsToldOnceAndDecidesItself) {
    Listener listener;
    open(&listener);
    EXPECT_EQ(listener.opened.load(), 1);
    session->close();
    EXPECT_TRUE(eventually([&] { return listener.closed.load() == 1; }));
    // The listener is a local of the test while the client belongs to the fixture and lives
    // longer, so the reader must be finished before the test returns.
    EXPECT_TRUE(eventually([&] { return !client->hasRunningReader(); }));
    // The connection was handed over, not torn down.
    EXPECT_NE(client->getState(), CS_Connection::kStateClosed);
    EXPECT_TRUE(child->getParentComponent());
    // The mode is back at half-duplex, in which a waiter reads for itself: no reader thread is
    // left to do it.
    EXPECT_EQ(client->getMode(), CS_ChannelConnection::kHalfDuplex);
    CS_Connection::destroy(client, true);
    EXPECT_EQ(listener.closed.load(), 1);
}

TEST_F(OpenConnection, ALocalCloseIsNotReportedAsAFailure) {
    Listener listener;
    open(&listener);
    CS_Connection::destroy(client, true);
    // The reader has to be gone before the checks below, since a report or a log line could
    // otherwise still come after them.
    EXPECT_TRUE(eventually([&] { return !client->hasRunningReader(); }));
    EXPECT_EQ(listener.closed.load(), 0);
    EXPECT_FALSE(scope.logContains(L"An exception occurred in CS_Connection::run ()"));
}

TEST_F(OpenConnection, EnablingDuplexTwiceIsLoggedAndChangesNothing) {
    open();
    // The reader thread makes the first switch on its own after the start; without this wait the
    // call below could be the first and succeed.
    ASSERT_TRUE(eventually([&] { return client->getMode() == CS_ChannelConnection::kDuplex; }));
    EXPECT_FALSE(client->enableDuplex());
    EXPECT_EQ(client->getMode(), CS_ChannelConnection::kDuplex);
    ConnectionTestScope::report();
    EXPECT_TRUE(scope.logContains(L"Failed to enable the connection's duplex mode."));
    CS_Connection::destroy(client, true);
}

TEST_F(OpenConnection, TheReaderDoesNotReadBesideAWaiterThatHoldsTheMode) {
    // open() cannot be used here: the mode lock has to be taken before connect() starts the
    // reader, or the reader could switch to duplex mode first.
    client = CS_Connection::create();
    child = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kPairId);
    // A waiter holds the mode lock in half-duplex mode while the reader starts.
    int32_t mode = 0;
    ASSERT_EQ(client->lockMode(mode, 1000), 0);
    EXPECT_EQ(mode, CS_ChannelConnection::kHalfDuplex);
    client->connect(TestHost::kHostName, host.port(), negotiator());
    session = host.waitForSession(kWaitMs);
    ASSERT_TRUE(session && session->waitReady(kWaitMs));
    peer = session->addComponent(kPairId);
    hostSends(0x20);
    // The reader's first switch runs out of time (600 ms scaled) and it retries;
    // meanwhile nobody but the waiter may read.
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(client->getMode(), CS_ChannelConnection::kHalfDuplex);
    // The request was sent before the sleep, so an empty list shows that the reader has not
    // delivered it. Once the lock is free, the reader switches mode and the request arrives.
    EXPECT_TRUE(child->receivedIds().empty());
    client->unlockMode();
    EXPECT_TRUE(eventually([&] { return client->getMode() == CS_ChannelConnection::kDuplex; }));
    EXPECT_TRUE(child->waitForRequests(1, kWaitMs));
    CS_Connection::destroy(client, true);
}

TEST_F(OpenConnection, StoppingTheThreadWhileAWaiterHoldsTheModeWarnsAndTheReaderStillEnds) {
    open();
    ASSERT_TRUE(eventually([&] { return client->getMode() == CS_ChannelConnection::kDuplex; }));
    int32_t mode = 0;
    ASSERT_EQ(client->lockMode(mode, 1000), 0);
    // This thread holds the lock, so close() runs on another one and meets a foreign holder. get()
    // waits for it to return, which keeps the mode locked for the whole close and makes its lock
    // attempt fail.
    std::async(std::launch::async, [this] { client->close(); }).get();
    client->unlockMode();
    EXPECT_TRUE(scope.logContains(
        L"Failed to lock the connection mode while stopping the connection's thread (Error: 258)."));
    EXPECT_TRUE(eventually([&] { return !client->hasRunningReader(); }));
    CS_Connection::destroy(client, true);
}

TEST_F(OpenConnection, AccessorsAnswerTheSocketAndTheHost) {
    open();
    EXPECT_EQ(client->getOrigin(), CS_Connection::kOriginClient);
    EXPECT_EQ(session->connection()->getOrigin(), CS_Connection::kOriginAccepted);
    EXPECT_EQ(std::string(client->getHostAddress().getChars()), "127.0.0.1");
    EXPECT_EQ(client->getPort(), host.port());
    EXPECT_EQ(client->getLocalPort(), session->connection()->getPort());
    EXPECT_NE(client->getSocketDescriptor(), 0);
    EXPECT_EQ(client->getHostName(), L"127.0.0.1");
    EXPECT_EQ(client->getHostPort(), host.port());
    EXPECT_TRUE(client->getPeerAddress().isLoopbackAddress());
    CS_RCPtr<CS_Connection*> found;
    EXPECT_TRUE(CS_Connection::findConnection(static_cast<int32_t>(client->getConnectionId()), found));
    EXPECT_EQ(found.get(), client.get());
    CS_Connection::destroy(client, true);
    // The test still holds the object through client, so this shows that destroy() itself takes
    // the id out of the lookup.
    EXPECT_FALSE(CS_Connection::findConnection(static_cast<int32_t>(client->getConnectionId()), found));
}

// --- id ranges and session objects ------------------------------------------------------------

TEST(ConnectionIdRanges, FillWhatTheConnectionStartExchanges) {
    ConnectionTestScope scope;
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    const uint32_t minimum = 0x10000001, maximum = 0x20000000;
    uint32_t a = 0, b = 0, c = 0, d = 0;
    // With zeros in the first pair the connection puts its own range there, as the client does at
    // the start. The third value is where the host's range is proposed to begin; without children
    // it stays 0.
    EXPECT_TRUE(connection->getIdRanges(a, b, c, d));
    EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({minimum, maximum, 0, 0}));
    // The host's side: the client's range given, its own filled in.
    a = 5, b = 6, c = 0, d = 0;
    EXPECT_TRUE(connection->getIdRanges(a, b, c, d));
    EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({5, 6, minimum, maximum}));

    CS_RCPtr<ScriptedComponent*> three =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(connection), 0x10000003);
    CS_RCPtr<ScriptedComponent*> nine =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(connection), 0x10000009);
    a = 0, b = 0, c = 0, d = 0;
    EXPECT_TRUE(connection->getIdRanges(a, b, c, d));
    // The proposal begins behind the highest child id, 0x10000009 + 1 = 0x1000000A; the gap
    // between 3 and 9 is not offered.
    EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({minimum, maximum, 0x1000000A, 0}));
    a = 5, b = 6, c = 0, d = 0;
    EXPECT_TRUE(connection->getIdRanges(a, b, c, d));
    // On the host's side the same value replaces the minimum of its own range, so the range it
    // names excludes the ids of both children.
    EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({5, 6, 0x1000000A, maximum}));
    CS_Connection::destroy(connection, true);
}

TEST(ConnectionSessionObjects, AreKeptByPositiveIds) {
    ConnectionTestScope scope;
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    int first = 1, second = 2;
    void* found = nullptr;
    // Ids must be above 0 and the object must not be null. The refused null leaves nothing under
    // id 4, as the lookup after it shows.
    EXPECT_FALSE(connection->addSessionObject(0, &first));
    EXPECT_FALSE(connection->addSessionObject(-4, &first));
    EXPECT_FALSE(connection->addSessionObject(4, nullptr));
    EXPECT_FALSE(connection->findSessionObject(4, found));
    EXPECT_TRUE(connection->addSessionObject(4, &first));
    // Adding under a used id succeeds and replaces the object, so the lookup gives the address of
    // second.
    EXPECT_TRUE(connection->addSessionObject(4, &second));
    EXPECT_TRUE(connection->findSessionObject(4, found));
    EXPECT_EQ(found, &second);
    // A child finds them through its parent.
    CS_RCPtr<ScriptedComponent*> child =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(connection), kPairId);
    // Cleared so that the value from the lookup before cannot make the child's lookup pass.
    found = nullptr;
    EXPECT_TRUE(child->findSessionObject(4, found));
    EXPECT_EQ(found, &second);
    EXPECT_TRUE(connection->removeSessionObject(4, found));
    EXPECT_FALSE(connection->findSessionObject(4, found));
    CS_Connection::destroy(connection, true);
}

}  // namespace
