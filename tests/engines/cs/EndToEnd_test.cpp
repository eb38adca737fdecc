/*
 * Connects a client over loopback to a scripted host in the same process and inspects both ends. A
 * row of the case table gives the client's offer, the host's answer and a possible key exchange
 * fault, together with the error, options and log text to expect. The host is scripted before
 * connect, because its answer decides the negotiation. A refused connection must end up closed and
 * unregistered. An accepted one goes on to carry echoes, a large reply, a large one-way request
 * and a ping from the host before it is closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_Component.h"
#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "LoopbackFixtures.h"
#include "ProtocolHandler.h"
#include "ScriptedComponent.h"
#include "TQPClientNegotiator.h"
#include "TQPHandler.h"
#include "TestHost.h"

using namespace zvtest;

namespace {

constexpr int32_t kPairId = 0x10000101;
constexpr CS_RequestId kEcho = 7;
constexpr CS_RequestId kSendMe = 8;
constexpr CS_RequestId kTake = 9;
constexpr uint32_t kWaitMs = 10000;

std::vector<uint8_t> pattern(size_t size);

// Reads the form that writeBytes produces, an int length and then the bytes. A length of zero or
// below gives an empty vector and reads nothing more.
std::vector<uint8_t> readBytes(CS_Channel& channel) {
    int32_t count = channel.readInt();
    std::vector<uint8_t> bytes(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0) channel.readFully(bytes.data(), 0, count);
    return bytes;
}

void writeBytes(CS_Channel& channel, const std::vector<uint8_t>& bytes) {
    channel.writeInt(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) channel.write(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The host's half answers request 7 with the bytes it carried, request 8 with
// as many bytes of the pattern as it asks for, and keeps what request 9 brings.
void answerEchoes(const CS_RCPtr<ScriptedComponent*>& component, std::vector<uint8_t>& taken) {
    component->onRequest(kSendMe, [](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t count = channel->readInt();
        request.end();
        CS_OutRequest reply(request);
        writeBytes(*channel.get(), pattern(static_cast<size_t>(count)));
        reply.flush();
        reply.end();
    });
    // Holds a reference to taken, so the caller's vector has to outlive the use of this handler.
    // No reply is sent, so the sender has to watch the host's component to learn that the bytes
    // arrived.
    component->onRequest(kTake, [&taken](CS_InRequest& request) {
        taken = readBytes(*request.getChannel().get());
        request.end();
    });
    answerEchoRequest(component, kEcho);
}

std::vector<uint8_t> echo(const CS_RCPtr<ScriptedComponent*>& component, const std::vector<uint8_t>& bytes) {
    return sendEchoRequest(component, kEcho, bytes, kWaitMs);
}

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The shifted term makes blocks of 256 bytes differ: i * 31 alone repeats after 256 steps, but
    // here byte 0 is 0 and byte 256 is 7936 + 1, cut to 1. A lost or swapped block therefore shows
    // up in the comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return bytes;
}

struct Case {
    const char* name;
    // The option word the client proposes. In the negotiate rows its low twelve bits are joined
    // with the host's word: 0x3A01 keeps 0xA01, and with 0x2010 that makes 0x2A11.
    uint32_t offer;
    HostHello hello;
    KeyExchangeFault fault;
    bool connects;
    uint32_t options;  // the client's option word once connected
    // Differs from 0 in just two rows, where the host sends error 11094 or 11188. Its error 5555
    // leaves the value at 0.
    int lastConnectionError;
    std::vector<std::wstring> logged;
    std::vector<std::wstring> notLogged;
};

// googletest prints a parameter through this operator. Without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::wstring kUnencrypted = L"is not encrypted";
const std::wstring kHandshake =
    L"Connection handshake error. The host process is using an unsupported protocol.";

std::vector<Case> cases() {
    using F = KeyExchangeFault;
    // The offers vary two bits of 0x3A01: 0x3A00 drops 0x1 for compression, 0x3201 drops 0x800 for
    // packet mode, and 0x3200 drops both. The space that ends a text such as "Situation 11108 "
    // keeps a longer number from matching.
    return {
        // Plain TCP: version 5 and field 0 run no exchange and warn that nothing is encrypted.
        {"PlainV5", 0x3A01, HostHello::negotiate(0x2000), F::None, true, 0x2A01, 0, {kUnencrypted}, {}},
        {"PlainNoCompression",
         0x3A00,
         HostHello::negotiate(0x2000),
         F::None,
         true,
         0x2A00,
         0,
         {kUnencrypted},
         {}},
        {"PlainNoPacketMode",
         0x3201,
         HostHello::negotiate(0x2000),
         F::None,
         true,
         0x2201,
         0,
         {kUnencrypted},
         {}},
        {"PlainBare", 0x3200, HostHello::negotiate(0x2000), F::None, true, 0x2200, 0, {kUnencrypted}, {}},
        // The own key exchange with DES-CBC cipher streams under everything.
        {"DesCbc", 0x3A01, HostHello::negotiate(0x2010), F::None, true, 0x2A11, 0, {}, {kUnencrypted}},
        {"DesCbcNoCompression",
         0x3A00,
         HostHello::negotiate(0x2010),
         F::None,
         true,
         0x2A10,
         0,
         {},
         {kUnencrypted}},
        {"DesCbcNoPacketMode",
         0x3201,
         HostHello::negotiate(0x2010),
         F::None,
         true,
         0x2211,
         0,
         {},
         {kUnencrypted}},
        {"DesCbcBare", 0x3200, HostHello::negotiate(0x2010), F::None, true, 0x2210, 0, {}, {kUnencrypted}},
        // Version 4 runs the exchange even with field 0, and stays unencrypted.
        {"Version4", 0x3A01, HostHello::reply(0x2A01, 4), F::None, true, 0x2A01, 0, {kUnencrypted}, {}},
        {"Version4DesCbc", 0x3A01, HostHello::reply(0x2A11, 4), F::None, true, 0x2A11, 0, {}, {kUnencrypted}},
        // Failures.
        {"InvalidEncryptionField",
         0x3A01,
         HostHello::negotiate(0x2020),
         F::None,
         false,
         0,
         0,
         {L"Invalid encryption option: 00002a21", L"Situation 11108 ", L"Situation 11002 "},
         {}},
        {"WrongAnswer",
         0x3A01,
         HostHello::reply(0x2A11),
         F::WrongAnswer,
         false,
         0,
         0,
         {L"Situation 11200 ", L"Situation 11002 "},
         {}},
        {"KeyLength31",
         0x3A01,
         HostHello::reply(0x2A11),
         F::KeyLengthBelowRange,
         false,
         0,
         0,
         {L"Situation 11201 ", L"Situation 11002 "},
         {}},
        {"KeyLength129",
         0x3A01,
         HostHello::reply(0x2A11),
         F::KeyLengthAboveRange,
         false,
         0,
         0,
         {L"Situation 11201 "},
         {}},
        {"VectorLength0",
         0x3A01,
         HostHello::reply(0x2A11),
         F::VectorLengthZero,
         false,
         0,
         0,
         {L"Situation 11202 "},
         {}},
        {"KeyShorterThan8Bytes",
         0x3A01,
         HostHello::reply(0x2A11),
         F::KeyShorterThanEightBytes,
         false,
         0,
         0,
         {L"Situation 11198 "},
         {}},
        {"HostNeverAnswers",
         0x3A01,
         HostHello::silent(),
         F::None,
         false,
         0,
         0,
         {kHandshake, L"Failed to negotiate protocol (Error: 11375)."},
         {}},
        {"ForeignHost",
         0x3A01,
         HostHello::raw({'_', 'U', 'S', 'E', 'R', 'S', 'A', '_'}),
         F::None,
         false,
         0,
         0,
         {kHandshake, L"Failed to negotiate protocol (Error: 11375)."},
         {}},
        {"HostErrorHelloRefused",
         0x3A01,
         HostHello::error(11094),
         F::None,
         false,
         0,
         30,
         {L"Failed to negotiate protocol (Error: 11094)."},
         {kHandshake}},
        {"HostErrorVersionRefused",
         0x3A01,
         HostHello::error(11188),
         F::None,
         false,
         0,
         23,
         {L"Failed to negotiate protocol (Error: 11188)."},
         {}},
        {"HostErrorOther",
         0x3A01,
         HostHello::error(5555),
         F::None,
         false,
         0,
         0,
         {L"Failed to negotiate protocol (Error: 5555)."},
         {}},
    };
}

class EndToEnd : public ::testing::TestWithParam<Case> {
protected:
    // The built-in waits at a tenth: the host's hello is awaited 500 ms, room
    // for a loaded machine (at a hundredth, 50 ms ran out before the host's answer).
    ConnectionTestScope scope{0.1};
    // Declared after scope, so the host is built with the shortened waits in force and is
    // destroyed before scope is.
    TestHost host;
};

TEST_P(EndToEnd, ConnectsAsTheHostAnswers) {
    const Case& c = GetParam();
    host.setHello(c.hello).setKeyExchangeFault(c.fault);
    CS_RCPtr<CS_Connection*> client = CS_Connection::create();
    CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(new veltrane::TQPClientNegotiator(c.offer, nullptr));
    int thrown = -1;
    try {
        client->connect(TestHost::kHostName, host.port(), negotiator);
    } catch (const veltrane::Exception& e) {
        thrown = e.getId();
    }
    EXPECT_EQ(ConnectionTestScope::lastConnectionError(), c.lastConnectionError);
    ConnectionTestScope::report();
    // A copy taken once. Text logged later, such as the closing message, has to be looked up
    // through scope.logContains.
    const std::wstring log = scope.logText();
    for (const std::wstring& text : c.logged)
        EXPECT_NE(log.find(text), std::wstring::npos) << narrow(text) << "\n" << narrow(log);
    for (const std::wstring& text : c.notLogged)
        EXPECT_EQ(log.find(text), std::wstring::npos) << narrow(text);

    if (!c.connects) {
        // Not a quiet termination: the session shell shows the failure.
        EXPECT_NE(thrown, -1);
        EXPECT_NE(thrown, 11376);
        EXPECT_EQ(client->getState(), CS_Connection::kStateClosed);
        // authenticate let go of what it made.
        EXPECT_FALSE(client->getProtocolHandler());
        EXPECT_FALSE(client->getNegotiator());
        CS_RCPtr<CS_Connection*> found;
        // The client object still exists here, but a lookup by its id must fail, so a failed
        // connect leaves no entry behind.
        EXPECT_FALSE(CS_Connection::findConnection(static_cast<int32_t>(client->getConnectionId()), found));
        EXPECT_TRUE(scope.logContains(L"Stack Trace: CS_Connection::connect (host = 127.0.0.1"));
        CS_Connection::destroy(client, false);
        return;
    }

    ASSERT_EQ(thrown, -1);
    char expected[128];
    // The message carries the client's offer and not the agreed word: PlainV5 logs 0x3a01, while
    // getOptions below returns 0x2A01.
    std::snprintf(expected, sizeof expected, "Connected to 127.0.0.1 on port %d with options 0x%x.\n",
                  host.port(), c.offer);
    EXPECT_NE(log.find(std::wstring(expected, expected + std::strlen(expected))), std::wstring::npos);
    uint32_t options = 0;
    ASSERT_TRUE(client->getOptions(options));
    EXPECT_EQ(options, c.options);
    // The reader thread switches to duplex mode as it starts.
    EXPECT_TRUE(eventually([&] { return client->getMode() == CS_ChannelConnection::kDuplex; }));
    EXPECT_NE(client->getState() & CS_Connection::kStateConnected, 0u);

    // The host's end proceeds on its own, so the test waits for its session and its readiness
    // before using it. These checks are assertions because the code below dereferences session.
    std::shared_ptr<HostSession> session = host.waitForSession(kWaitMs);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitReady(kWaitMs));
    ASSERT_TRUE(session->started());
    EXPECT_EQ(client->getPeerConnectionId(), session->connection()->getConnectionId());
    EXPECT_EQ(session->connection()->getPeerConnectionId(), client->getConnectionId());

    // Packet framing is on exactly with 0x800, on both sides.
    auto framing = [](const CS_RCPtr<CS_Connection*>& connection) {
        CS_RCPtr<veltrane::ProtocolHandler*> handler = connection->getProtocolHandler();
        auto* tqp = dynamic_cast<veltrane::TQPHandler*>(handler.get());
        // A handler of another type gives -1. The expected value is 0 or 1, so that case fails
        // instead of passing for framing turned off.
        return tqp != nullptr ? tqp->getConnectionChannel()->getPacketMode() : -1;
    };
    const int32_t expectedFraming = (c.options & 0x800) != 0 ? 1 : 0;
    EXPECT_EQ(framing(client), expectedFraming);
    EXPECT_EQ(framing(session->connection()), expectedFraming);

    // Requests travel both ways: echoes small and large (many packets, many
    // cipher blocks), and the host's ping of the client's connection component.
    std::vector<uint8_t> taken;
    CS_RCPtr<ScriptedComponent*> peer = session->addComponent(kPairId);
    answerEchoes(peer, taken);
    CS_RCPtr<ScriptedComponent*> mine = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kPairId);
    // Size 0 covers a message that is nothing but its length, where writeBytes skips the write of
    // the data.
    for (size_t size : {size_t{0}, size_t{10}, size_t{3000}}) {
        std::vector<uint8_t> bytes = pattern(size);
        EXPECT_EQ(echo(mine, bytes), bytes) << size;
    }
    {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(mine), kSendMe);
        // 70000 is above 65535, so a length cut to 16 bits would come back as 4464 and fail the
        // comparison.
        out.getChannel()->writeInt(70000);
        CS_InRequest reply(out);
        out.waitForReply(reply, kWaitMs);
        EXPECT_EQ(readBytes(*out.getChannel().get()), pattern(70000));
        reply.end();
        out.end();
    }
    {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(mine), kTake);
        writeBytes(*out.getChannel().get(), pattern(70000));
        out.flush();
        out.end();
        // This is the fifth request the host's half receives, after three echoes and one kSendMe.
        // The wait comes before the look at taken, because the handler fills that vector and no
        // reply announces it.
        EXPECT_TRUE(peer->waitForRequests(5, kWaitMs));
        EXPECT_EQ(taken, pattern(70000));
    }
    {
        // Starts at the host's end, the opposite direction to the requests above, so here the
        // client's connection has to answer.
        CS_OutRequest ping(CS_RCPtr<CS_ComponentNode*>(session->connection()), CS_REQ_PING);
        CS_InRequest answer(ping);
        ping.waitForReply(answer, kWaitMs);
        EXPECT_EQ(ping.getChannel()->readInt(), 1);
        answer.end();
        ping.end();
    }

    CS_Connection::destroy(client, true);
    // The test closes the client's end alone. The host's session has to notice that and close by
    // itself.
    EXPECT_TRUE(session->waitClosed(kWaitMs));
    EXPECT_TRUE(scope.logContains(L"Closing the connection to 127.0.0.1."));
}

INSTANTIATE_TEST_SUITE_P(Transports, EndToEnd, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Becomes the last part of the full test name, as in
                             // Transports/EndToEnd.ConnectsAsTheHostAnswers/PlainV5. Names in the
                             // table must therefore be unique and free of spaces and punctuation.
                             return std::string(info.param.name);
                         });

}  // namespace
