#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CS_ClassVersionMap.h"
#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "LoopbackFixtures.h"
#include "ScriptedComponent.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"
#include "TestHostTree.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr const char* kCookie = "01 02 03 04 05 06 07 08";
// Compact integers: the id range 0x10000001..0x20000000 and the host's id 7.
constexpr const char* kMinimum = "88 80 80 00 01";
constexpr const char* kMaximum = "90 80 80 00 00";

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> hex(const std::string& text) { return hexBytes(text.c_str()); }

// A class-version map in its wire form: compact count, then each identifier
// (16-bit byte count, ASCII) and its 8-byte version.
struct Entry {
    std::string identifier;
    int16_t major, minor, revision, build;
};
std::vector<uint8_t> mapBytes(const std::vector<Entry>& entries) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(entries.size())};
    for (const Entry& e : entries) {
        bytes.push_back(static_cast<uint8_t>(e.identifier.size() >> 8));
        bytes.push_back(static_cast<uint8_t>(e.identifier.size()));
        bytes.insert(bytes.end(), e.identifier.begin(), e.identifier.end());
        for (int16_t v : {e.major, e.minor, e.revision, e.build}) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        }
    }
    return bytes;
}

const Entry kComponent{"Veltrane::ComponentServer::CS_Component", 4, 0, 4, 0};
const Entry kConnection{"Veltrane::ComponentServer::CS_Connection", 4, 0, 1, 0};

// Reads one class-version map from the client; answers the versions it names.
bool readMap(RawPeer& peer, CS_ClassVersionMap& map) {
    std::vector<uint8_t> count = peer.read(1, kWaitMs);
    if (count.size() != 1 || (count[0] & 0x80) != 0) return false;  // the client has fewer than 64 classes
    for (int i = 0; i < count[0]; ++i) {
        std::vector<uint8_t> length = peer.read(2, kWaitMs);
        if (length.size() != 2) return false;
        std::vector<uint8_t> name = peer.read(static_cast<size_t>(length[0] << 8 | length[1]), kWaitMs);
        std::vector<uint8_t> v = peer.read(8, kWaitMs);
        if (v.size() != 8) return false;
        auto at = [&](int k) { return static_cast<int16_t>(v[k] << 8 | v[k + 1]); };
        std::wstring identifier(name.begin(), name.end());
        map.set(identifier.c_str(), CS_Version(at(0), at(2), at(4), at(6)));
    }
    return true;
}

class ConnectionStart : public ::testing::Test {
protected:
    ConnectionStart() { host.setRaw(true); }
    // The reader thread lets go of the connection's channel as it ends: the
    // framework stops only after that.
    ~ConnectionStart() override {
        if (!m_client) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_client->hasRunningReader() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The client connects on a thread of its own; the test plays the host.
    void startClient(uint32_t offer = 0x3A01) {
        m_client = CS_Connection::create();
        m_result = std::async(std::launch::async, [this, offer] {
            try {
                CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
                    new veltrane::TQPClientNegotiator(offer, nullptr));
                m_client->connect(TestHost::kHostName, host.port(), negotiator);
                return 0;
            } catch (const veltrane::Exception&) {
                m_lastConnectionError = ConnectionTestScope::lastConnectionError();
                ConnectionTestScope::report();
                return ConnectionTestScope::lastError() != 0 ? 1 : 2;
            }
        });
        m_peer = host.waitForRawPeer(kWaitMs);
        ASSERT_TRUE(m_peer);
    }

    // Hello and the host's first half, as a host of version 5 with the word given.
    void helloAndCookie(const char* replyWord,
                        const std::vector<Entry>& hostMap = {kComponent, kConnection}) {
        EXPECT_EQ(toHex(m_peer->read(8, kWaitMs)), "00 05 80 80 3A 01 00 00");
        m_peer->write(hex(std::string("00 05 ") + replyWord + " 00 00"));
        m_peer->write(hex(kCookie) + mapBytes(hostMap));
    }

    // The client's first half up to its id ranges and connection id.
    void expectFirstHalf(const std::string& ranges) {
        EXPECT_EQ(toHex(m_peer->read(9, kWaitMs)), std::string(kCookie) + " 01");
        CS_ClassVersionMap clientMap;
        ASSERT_TRUE(readMap(*m_peer, clientMap));
        CS_Version version;
        EXPECT_TRUE(clientMap.get(L"Veltrane::ComponentServer::CS_Connection", version));
        EXPECT_EQ(version, CS_Version(4, 0, 1, 0));
        EXPECT_EQ(m_client->getConnectionId(), 0x10000001u);
        std::vector<uint8_t> expected = hex(ranges + " " + kMinimum);
        EXPECT_EQ(toHex(m_peer->read(expected.size(), kWaitMs)), toHex(expected));
    }

    int clientResult() { return m_result.get(); }

    ConnectionTestScope scope;
    TestHost host;
    CS_RCPtr<CS_Connection*> m_client;
    std::future<int> m_result;
    std::unique_ptr<RawPeer> m_peer;
    int m_lastConnectionError = -1;
};

TEST_F(ConnectionStart, PlainTcpRunsTheExchangeOnTheSocketByteForByte) {
    startClient();
    helloAndCookie("80 80 20 00");
    expectFirstHalf(std::string(kMinimum) + " " + kMaximum + " 00 00");
    m_peer->write(hex(std::string(kCookie) + " 01 07 " + kMinimum + " " + kMaximum));
    ASSERT_EQ(clientResult(), 0);
    EXPECT_EQ(m_client->getPeerConnectionId(), 7u);
    CS_Version version;
    EXPECT_TRUE(m_client->getClassVersion(L"Veltrane::ComponentServer::CS_Connection", version));
    EXPECT_EQ(version, CS_Version(4, 0, 1, 0));

    // Framing stays off: a request is its bytes alone.
    CS_RCPtr<ScriptedComponent*> child =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_client), 0x10000001);
    {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(child), 7);
        out.getChannel()->writeInt(5);
        out.flush();
        out.end();
    }
    EXPECT_EQ(toHex(m_peer->read(8, kWaitMs)), "07 01 88 80 80 00 01 05");
    CS_Connection::destroy(m_client, true);
}

TEST_F(ConnectionStart, PacketModeFramesEveryRequestAfterTheStart) {
    startClient();
    helloAndCookie("80 80 28 00");
    expectFirstHalf(std::string(kMinimum) + " " + kMaximum + " 00 00");
    m_peer->write(hex(std::string(kCookie) + " 01 07 " + kMinimum + " " + kMaximum));
    ASSERT_EQ(clientResult(), 0);
    CS_RCPtr<ScriptedComponent*> child =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_client), 0x10000001);
    {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(child), 7);
        out.getChannel()->writeInt(5);
        out.flush();
        out.end();
    }
    EXPECT_EQ(toHex(m_peer->read(13, kWaitMs)), "02 00 00 00 08 07 01 88 80 80 00 01 05");
    CS_Connection::destroy(m_client, true);
}

// A host that closes in the middle of its hello: the client reads the rest as
// one, so the end fails that read at once and counts as a socket failure. A
// host that closes without sending a byte still meets the hello's time limit.
struct CutShortCase {
    const char* name;
    const char* sent;
    int lastConnectionError;
    const wchar_t* logged;
};

std::ostream& operator<<(std::ostream& out, const CutShortCase& c) { return out << c.name; }

class HelloCutShort : public ConnectionStart, public ::testing::WithParamInterface<CutShortCase> {};

TEST_P(HelloCutShort, IsClassifiedByHowItEnded) {
    const CutShortCase& c = GetParam();
    startClient();
    EXPECT_EQ(toHex(m_peer->read(8, kWaitMs)), "00 05 80 80 3A 01 00 00");
    if (*c.sent != 0) m_peer->write(hex(c.sent));
    m_peer.reset();
    EXPECT_EQ(clientResult(), 1);
    EXPECT_EQ(m_lastConnectionError, c.lastConnectionError);
    EXPECT_TRUE(scope.logContains(c.logged)) << narrow(scope.logText());
    CS_Connection::destroy(m_client, true);
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, HelloCutShort,
    ::testing::Values(CutShortCase{"ThreeBytesThenClose", "00 05 80", 25, L"Situation 11130 "},
                      CutShortCase{"SevenBytesThenClose", "00 05 80 80 28 01 00", 25, L"Situation 11130 "},
                      CutShortCase{"CloseWithoutAByte", "", 0,
                                   L"Connection handshake error. The host process is using an unsupported "
                                   L"protocol."}),
    [](const ::testing::TestParamInfo<CutShortCase>& info) { return std::string(info.param.name); });

// Before the reader thread has switched to duplex mode the first reply wait
// reads for itself; a host that closes then ends the wait at once (11018),
// not after the wait's time.
TEST_F(ConnectionStart, AHostThatClosesRightAfterTheStartEndsAHalfDuplexWaitAtOnce) {
    startClient();
    // The waiter holds the mode lock from before the start on, which keeps the
    // reader thread from switching to duplex mode.
    std::promise<int32_t> locked;
    std::promise<CS_RCPtr<ScriptedComponent*>> go;
    std::future<int> waited = std::async(std::launch::async, [&] {
        int32_t mode = 0;
        if (m_client->lockMode(mode, kWaitMs) != 0) {
            locked.set_value(0);
            return -1;
        }
        locked.set_value(mode);
        CS_RCPtr<ScriptedComponent*> child = go.get_future().get();
        int result = 0;
        try {
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(child), 7);
            out.getChannel()->writeInt(5);
            CS_InRequest reply(out);
            try {
                out.waitForReply(reply, 20000);
            } catch (const CS_Exception&) {
                // Before the requests' own ends record theirs.
                result = ConnectionTestScope::lastError();
            }
            reply.end();
            out.end();
        } catch (const CS_Exception&) {
        }
        m_client->unlockMode();
        return result;
    });
    EXPECT_EQ(locked.get_future().get(), CS_ChannelConnection::kHalfDuplex);
    helloAndCookie("80 80 20 00");
    expectFirstHalf(std::string(kMinimum) + " " + kMaximum + " 00 00");
    m_peer->write(hex(std::string(kCookie) + " 01 07 " + kMinimum + " " + kMaximum));
    ASSERT_EQ(clientResult(), 0);
    go.set_value(ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_client), 0x10000001));
    // The host takes the request and closes without answering.
    EXPECT_EQ(toHex(m_peer->read(8, kWaitMs)), "07 01 88 80 80 00 01 05");
    m_peer.reset();
    ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(waited.get(), 11018);
    CS_Connection::destroy(m_client, true);
}

// The host's answer in step 3 and what the client makes of it.
struct AnswerCase {
    const char* name;
    const char* answer;  // after the cookie
    const char* cookie;
    bool connects;
    int lastConnectionError;
    const wchar_t* logged;
    uint32_t minimum;  // the client's id range from then on
};

std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.name; }

class HostAnswer : public ConnectionStart, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HostAnswer, DecidesTheStart) {
    const AnswerCase& c = GetParam();
    startClient();
    helloAndCookie("80 80 20 00");
    expectFirstHalf(std::string(kMinimum) + " " + kMaximum + " 00 00");
    m_peer->write(hex(std::string(c.cookie) + " " + c.answer));
    EXPECT_EQ(clientResult(), c.connects ? 0 : 1);
    if (c.connects) {
        EXPECT_EQ(m_client->getIdManager()->getMinimum(), c.minimum);
    } else {
        EXPECT_EQ(m_lastConnectionError, c.lastConnectionError);
        EXPECT_TRUE(scope.logContains(c.logged)) << c.name;
        EXPECT_TRUE(scope.logContains(L"Stack Trace: TQPClient::initialize ()"));
        EXPECT_TRUE(m_peer->waitForEnd(kWaitMs));
    }
    CS_Connection::destroy(m_client, true);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostAnswer,
    ::testing::Values(
        AnswerCase{"Accepted", "01 07 88 80 80 00 01 90 80 80 00 00", kCookie, true, 0, L"", 0x10000001},
        AnswerCase{"CookieChanged", "01 07 88 80 80 00 01 90 80 80 00 00", "01 02 03 04 05 06 07 09", false,
                   0, L"Situation 11076 ", 0},
        AnswerCase{"Refused", "00 07 88 80 80 00 01 90 80 80 00 00", kCookie, false, 23, L"Situation 11188 ",
                   0},
        // The granted range is checked before it is used.
        AnswerCase{"RangeUpsideDown", "01 07 90 80 80 00 00 88 80 80 00 01", kCookie, false, 0,
                   L"Situation 3014 ", 0},
        AnswerCase{"RangeFromZero", "01 07 00 90 80 80 00 00", kCookie, false, 0, L"Situation 3014 ", 0},
        AnswerCase{"AnotherRange", "01 07 98 80 80 00 00 98 80 87 FF FF", kCookie, true, 0, L"", 0x30000000}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectionStart, AGrantedRangeMustNotReuseTheIdsOfExistingChildren) {
    m_client = CS_Connection::create();
    CS_RCPtr<ScriptedComponent*> child =
        ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_client), 0x10000005);
    CS_RCPtr<CS_Connection*> client = m_client;
    m_result = std::async(std::launch::async, [this, client] {
        try {
            CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
                new veltrane::TQPClientNegotiator(0x3A01, nullptr));
            client->connect(TestHost::kHostName, host.port(), negotiator);
            return 0;
        } catch (const veltrane::Exception&) {
            ConnectionTestScope::report();
            return 1;
        }
    });
    m_peer = host.waitForRawPeer(kWaitMs);
    ASSERT_TRUE(m_peer);
    helloAndCookie("80 80 20 00");
    // With a child, the client proposes the host's range from the next id on.
    expectFirstHalf(std::string(kMinimum) + " " + kMaximum + " 88 80 80 00 06 00");
    // 0x10000003..0x10000010 holds the child's id.
    m_peer->write(hex(std::string(kCookie) + " 01 07 88 80 80 00 03 88 80 80 02 00"));
    EXPECT_EQ(clientResult(), 1);
    EXPECT_TRUE(scope.logContains(L"Situation 3014 "));
    CS_Connection::destroy(m_client, true);
}

TEST_F(ConnectionStart, AHostVersionOfTheConnectionClassBelowRevision1IsRefused) {
    startClient();
    helloAndCookie("80 80 20 00", {kComponent, {"Veltrane::ComponentServer::CS_Connection", 4, 0, 0, 0}});
    // The client answers false, flushes and sends nothing more.
    EXPECT_EQ(toHex(m_peer->read(9, kWaitMs)), std::string(kCookie) + " 00");
    EXPECT_EQ(clientResult(), 1);
    EXPECT_EQ(m_lastConnectionError, 23);
    EXPECT_TRUE(m_peer->waitForEnd(kWaitMs));
    CS_Connection::destroy(m_client, true);
}

TEST_F(ConnectionStart, AHostMapWithoutTheConnectionClassFailsBeforeTheBoolean) {
    startClient();
    helloAndCookie("80 80 20 00", {kComponent});
    EXPECT_EQ(clientResult(), 1);
    EXPECT_TRUE(scope.logContains(L"Situation 11043 "));
    // Nothing was flushed.
    EXPECT_EQ(toHex(m_peer->read(1, 200)), "");
    CS_Connection::destroy(m_client, true);
}

}  // namespace
