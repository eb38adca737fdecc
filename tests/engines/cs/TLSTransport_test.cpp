#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_ConnectionServer.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CertFixtures.h"
#include "ConnectionTestScope.h"
#include "LoopbackFixtures.h"
#include "ProtocolHandler.h"
#include "SSLLib.h"
#include "ScriptedComponent.h"
#include "TQPClientNegotiator.h"
#include "TQPHandler.h"
#include "TQPServerNegotiator.h"
#include "TQPoverSSLClient.h"
#include "TQPoverSSLServer.h"
#include "TestHost.h"
#include "TestSecurityCourier.h"
#include "ZV_InetAddress.h"

using namespace zvtest;

namespace {

constexpr int32_t kPairId = 0x10000101;
constexpr CS_RequestId kEcho = 7;
constexpr uint32_t kWaitMs = 10000;

void answerEchoes(const CS_RCPtr<ScriptedComponent*>& component) { answerEchoRequest(component, kEcho); }

std::vector<uint8_t> echo(const CS_RCPtr<ScriptedComponent*>& component, const std::vector<uint8_t>& bytes) {
    return sendEchoRequest(component, kEcho, bytes, kWaitMs);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return bytes;
}

// Everything of a TLS test: the framework, the TLS library with the host's
// certificate, a test host and a courier.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::signal(SIGPIPE, SIG_IGN);
        CertFixtures::instance().trustTestCA();
    }
    void SetUp() override { useHostCertificate(CertFixtures::instance().host()); }
    void TearDown() override {
        for (const auto& connection : m_connections) {
            CS_Connection::destroy(connection, true);
            eventually([&] { return !connection->hasRunningReader(); });
        }
    }

    static void useHostCertificate(const CertFixture& fixture) {
        veltrane::SSLLib::setCertificateFile(UTL_String(fixture.certFile.c_str()));
        veltrane::SSLLib::setPrivateKeyFile(UTL_String(fixture.keyFile.c_str()));
    }

    // Connects a new client; answers the id of the failure, or -1 when it connected.
    int connect(const CS_RCPtr<CS_Connection*>& client, const wchar_t* hostName, uint32_t offer,
                zvCS_SecurityMsgCourier* courier, int port = 0) {
        m_connections.push_back(client);
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(new veltrane::TQPClientNegotiator(offer, courier));
        try {
            client->connect(hostName, port != 0 ? port : host.port(), negotiator);
            return -1;
        } catch (const veltrane::Exception& e) {
            return e.getId();
        }
    }

    void keep(const CS_RCPtr<CS_Connection*>& connection) { m_connections.push_back(connection); }

    std::wstring report() {
        ConnectionTestScope::report();
        return scope.logText();
    }

    // The built-in waits at a tenth: the hellos on either side of the TLS
    // handshake are awaited 500 ms, room for a loaded machine.
    ConnectionTestScope scope{0.1};
    TestHost host;

private:
    std::vector<CS_RCPtr<CS_Connection*>> m_connections;
};

// --- hello in the clear and inside the tunnel ----------------------------------

struct ModeCase {
    const char* name;
    const wchar_t* hostName;
    uint32_t offer;
    uint32_t hostWord;
    uint32_t options;  // the client's word once connected
    bool helloInClear;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }

class TlsModes : public TlsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TlsModes, ConnectsAndCarriesRequests) {
    const ModeCase& c = GetParam();
    host.setHello(HostHello::negotiate(c.hostWord));
    TestSecurityCourier courier(TestSecurityCourier::Reply::Refuse);
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    ASSERT_EQ(connect(client, c.hostName, c.offer, &courier), -1) << narrow(report());
    EXPECT_EQ(courier.warnCount(), 0);
    EXPECT_TRUE(courier.isDateValid() && courier.isIssuerValid() && courier.isNameValid());
    uint32_t options = 0;
    ASSERT_TRUE(client->getOptions(options));
    EXPECT_EQ(options, c.options);

    CS_RCPtr<veltrane::ProtocolHandler*> handler = client->getProtocolHandler();
    auto* tls = dynamic_cast<veltrane::TQPoverSSLClient*>(handler.get());
    ASSERT_NE(tls, nullptr);
    EXPECT_TRUE(tls->getVerificationErrors().empty());

    std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitReady(kWaitMs));
    ASSERT_TRUE(session->started());
    keep(session->connection());
    // The host saw the clear hello only when the client said one.
    CS_RCPtr<veltrane::ProtocolHandler*> hostHandler = session->connection()->getProtocolHandler();
    auto* hostTls = dynamic_cast<veltrane::TQPoverSSLServer*>(hostHandler.get());
    ASSERT_NE(hostTls, nullptr);
    EXPECT_EQ(hostTls->isHelloInTunnel(), !c.helloInClear);
    uint32_t hostOptions = 0;
    ASSERT_TRUE(session->connection()->getOptions(hostOptions));
    EXPECT_EQ(hostOptions, c.options);
    EXPECT_EQ(client->getPeerConnectionId(), session->connection()->getConnectionId());

    answerEchoes(session->addComponent(kPairId));
    CS_RCPtr<ScriptedComponent*> mine = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kPairId);
    for (size_t size : {size_t{0}, size_t{10}, size_t{4096}, size_t{70000}}) {
        std::vector<uint8_t> bytes = pattern(size);
        EXPECT_EQ(echo(mine, bytes), bytes) << size;
    }
    CS_Connection::destroy(client, true);
    EXPECT_TRUE(session->waitClosed(kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Hello, TlsModes,
                         ::testing::Values(
                             // The session's default offer: the hello in the clear, TLS chosen by the host.
                             ModeCase{"ClearHello", L"localhost", 0x3A00, 0x1880, 0x1A80, true},
                             ModeCase{"ClearHelloCompressed", L"127.0.0.1", 0x3A01, 0x1880, 0x1A81, true},
                             ModeCase{"ClearHelloNoPacketMode", L"localhost", 0x3200, 0x1080, 0x1280, true},
                             // "-tls 1": nothing in the clear; the hello travels inside the tunnel.
                             ModeCase{"TlsOnly", L"localhost", 0x1A00, 0x1880, 0x1A80, false},
                             ModeCase{"TlsOnlyCompressed", L"127.0.0.1", 0x1A01, 0x1080, 0x1A81, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

// The host's TLS confirmation message (0x400) goes to the courier with the host
// name after the certificate check, when the host answered in the clear; a
// courier that cannot show it does not stop the connection. A host that answers
// only inside the tunnel ("-tls 1") asks for no message there.
TEST_F(TlsTest, ConfirmationMessageReachesTheCourier) {
    for (uint32_t offer : {0x3A00u, 0x1A00u}) {
        const bool inTheClear = offer == 0x3A00u;
        for (bool shown : {true, false}) {
            SCOPED_TRACE(std::to_string(offer) + (shown ? " shown" : " not shown"));
            host.setHello(HostHello::negotiate(0x1C80));
            TestSecurityCourier courier(TestSecurityCourier::Reply::Refuse, shown);
            CS_RCPtr<CS_Connection*> client = CS_Connection::create();
            ASSERT_EQ(connect(client, L"localhost", offer, &courier), -1) << narrow(report());
            ASSERT_EQ(courier.errors().size(), inTheClear ? 1u : 0u);
            if (inTheClear) {
                EXPECT_EQ(courier.errors()[0], L"localhost");
            }
            EXPECT_EQ(courier.warnCount(), 0);
            uint32_t options = 0;
            ASSERT_TRUE(client->getOptions(options));
            EXPECT_NE(options & 0x400u, 0u);
            const std::wstring log = report();
            EXPECT_EQ(log.find(L"Situation 11164 ") != std::wstring::npos, inTheClear && !shown)
                << narrow(log);
            std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
            ASSERT_TRUE(session && session->waitReady(kWaitMs));
            keep(session->connection());
            scope.clearLog();
        }
    }
}

// A host that answers TLS but never shakes hands: the connection fails, and no
// TLS stream lies over the dead connection object.
TEST_F(TlsTest, HandshakeThatDoesNotCompleteFails) {
    host.setHello(HostHello::reply(0x1A80));  // then the host speaks plain TQP
    TestSecurityCourier courier(TestSecurityCourier::Reply::Proceed);
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    EXPECT_NE(connect(client, L"localhost", 0x3A00, &courier), -1);
    const std::wstring log = report();
    EXPECT_NE(log.find(L"Situation 11148 "), std::wstring::npos) << narrow(log);
    EXPECT_NE(log.find(L"Situation 11141 "), std::wstring::npos);
    EXPECT_EQ(courier.warnCount(), 0);
    EXPECT_EQ(client->getState(), CS_Connection::kStateClosed);
    EXPECT_FALSE(client->getProtocolHandler());
    std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
    if (session) {
        session->waitReady(kWaitMs);
        keep(session->connection());
    }
}

// --- the host's cipher classes and files ---------------------------------------

class RemoteClientsNegotiator : public veltrane::TQPServerNegotiator {
public:
    explicit RemoteClientsNegotiator(uint32_t hostWord) : TQPServerNegotiator(hostWord) {}

protected:
    bool isLocalClient(CS_Connection&) override { return false; }
};

struct HostCase {
    const char* name;
    uint32_t hostWord;
    bool badKey;  // the key file does not belong to the certificate
    bool connects;
    std::vector<std::wstring> logged;  // in the host's record
};

std::ostream& operator<<(std::ostream& out, const HostCase& c) { return out << c.name; }

class TlsHostHalf : public TlsTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(TlsHostHalf, ChoosesCiphersByTheEncryptionField) {
    const HostCase& c = GetParam();
    if (c.badKey) {
        veltrane::SSLLib::setPrivateKeyFile(UTL_String(CertFixtures::instance().otherName().keyFile.c_str()));
    }
    // The connection server's start thread reports the host's failure to the log.
    CS_ConnectionServer server;
    server.start(CS_RCPtr<veltrane::ProtocolNegotiator*>(new RemoteClientsNegotiator(c.hostWord)),
                 ZV_InetAddress::getAllByName("127.0.0.1").at(0), 0, nullptr, 0, 0);
    TestSecurityCourier courier(TestSecurityCourier::Reply::Proceed);
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    const int failure = connect(client, L"localhost", 0x3A00, &courier, server.getLocalPort());
    EXPECT_EQ(failure == -1, c.connects);
    if (c.connects) {
        ASSERT_TRUE(eventually([&] { return server.getConnectionCount() == 1; }));
        CS_RCPtr<CS_Connection*> accepted;
        ASSERT_TRUE(server.findConnection(client->getPeerConnectionId(), accepted));
        keep(accepted);
        // The client goes first; its host connection then leaves the server.
        CS_Connection::destroy(client, true);
        EXPECT_TRUE(eventually([&] { return server.getConnectionCount() == 0; }));
    } else {
        EXPECT_TRUE(eventually([&] {
            const std::wstring log = scope.logText();
            return log.find(L"CS_ConnectionStartThread::run ()") != std::wstring::npos;
        }));
        const std::wstring log = scope.logText();
        for (const std::wstring& text : c.logged)
            EXPECT_NE(log.find(text), std::wstring::npos) << narrow(text) << "\n" << narrow(log);
    }
    server.shutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, TlsHostHalf,
    ::testing::Values(
        HostCase{"AesHigh", 0x1080, false, true, {}},
        // OpenSSL 3 offers neither: RC4 is gone and triple DES is off.
        HostCase{"Rc4Medium", 0x1020, false, false, {L"Situation 11157 ", L"Situation 11153 "}},
        HostCase{"TripleDes", 0x1040, false, false, {L"Situation 11156 ", L"Situation 11153 "}},
        HostCase{"NoCipherClass",
                 0x1000,
                 false,
                 false,
                 {L"Invalid encryption settings: 00001a00", L"Situation 11108 ", L"Situation 11153 "}},
        HostCase{"KeyOfAnotherCertificate", 0x1080, true, false, {L"Situation 11163 ", L"Situation 11153 "}}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
