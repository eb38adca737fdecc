/*
 * Exercises the opening exchange of a connection from both ends: the eight-byte hello record, the
 * client's offer with its check of the answer, and the host's choice of transport. The client
 * tests feed a prepared reply through in-memory streams and capture what is sent, first for the
 * hello alone, then for the whole negotiate call with its handler, state bits and log. The host's
 * rule is tested as a plain function and again over a socket against a test host. Replies are
 * written as hex text and compared byte for byte, and the option words mean the same on both
 * sides, so the tables can be read against one another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_Connection.h"
#include "ConnectionTestScope.h"
#include "Socket.h"
#include "TQPClientNegotiator.h"
#include "TQPHello.h"
#include "TQPServerNegotiator.h"
#include "TQPoverTCPClient.h"
#include "TestHost.h"
#include "TestHostTree.h"
#include "Throwable.h"

using namespace zvtest;
using veltrane::TQPClientNegotiator;
using veltrane::TQPHello;

namespace {

// The client's offer as it travels: version 5 in two bytes, high byte first, then the word 0x3A01
// as 80 80 3A 01, then zeros up to eight bytes.
constexpr const char* kDefaultOffer = "00 05 80 80 3A 01 00 00";

std::vector<uint8_t> bytesOf(const TQPHello::Bytes& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// --- the record --------------------------------------------------------------------

struct RecordCase {
    const char* name;
    int16_t version;
    // Option bits after an ordinary version. After version -1 it is the host's error id, so 2B 56
    // reads as 11094; the table also has 11103, which travels as 0x100000.
    int32_t word;
    const char* hex;
};

// Each case runs in both directions, because decode has to find the length of the word from its
// bytes alone. The form grows with the value: 0x3F takes one byte, 0x1000 two, 0x2000 already four
// and 0x40000000 five, and zeros fill the rest.
TEST(HelloRecord, EncodesVersionAndCompactWordInEightBytes) {
    const RecordCase cases[] = {
        {"default offer", 5, 0x3A01, kDefaultOffer},
        {"host error 11094", -1, 11094, "FF FF 80 80 2B 56 00 00"},
        {"one-byte word", 5, 0x3F, "00 05 3F 00 00 00 00 00"},
        {"two-byte word", 5, 0x1000, "00 05 A0 00 00 00 00 00"},
        {"four-byte word", 5, 0x2000, "00 05 80 80 20 00 00 00"},
        {"11103 sent as 0x100000", -1, 0x100000, "FF FF 80 A0 00 00 00 00"},
        {"five-byte word", 5, 0x40000000, "00 05 A0 80 80 00 00 00"},
    };
    for (const RecordCase& c : cases) {
        EXPECT_EQ(toHex(bytesOf(TQPHello::encode(c.version, c.word))), c.hex) << c.name;
        TQPHello::Bytes bytes{};
        std::vector<uint8_t> raw = hexBytes(c.hex);
        std::copy(raw.begin(), raw.end(), bytes.begin());
        int16_t version = 0;
        int32_t word = 0;
        TQPHello::decode(bytes, version, word);
        EXPECT_EQ(version, c.version) << c.name;
        EXPECT_EQ(word, c.word) << c.name;
    }
}

// --- the client's hello over in-memory streams ----------------------------------------

struct ReplyCase {
    const char* name;
    const char* reply;  // what the host sends (may be short)
    int failure;        // 0: accepted; else the thread's last error
    uint32_t options;
    int16_t version;
    bool hostError;  // thrown as a host error (id 0)
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) { return out << c.name; }

class ClientHello : public ::testing::TestWithParam<ReplyCase> {
protected:
    ConnectionTestScope scope;
};

TEST_P(ClientHello, SendsTheOfferAndChecksTheAnswer) {
    const ReplyCase& c = GetParam();
    std::vector<uint8_t> reply = hexBytes(c.reply);
    ByteArrayInputStream input(reply.data(), static_cast<int32_t>(reply.size()));
    ByteArrayOutputStream output;
    CS_RCPtr<TQPClientNegotiator*> negotiator(new TQPClientNegotiator(0x3A01, nullptr));
    uint8_t buffer[8];
    // Filled with 0xEE, so that the zeros expected after a short reply prove that the call cleared
    // the buffer.
    std::memset(buffer, 0xEE, sizeof buffer);
    // Neither this value nor the -7 below occurs in an accepted reply, so an output that was never
    // written shows up as a mismatch.
    uint32_t options = 0xDEAD;
    int16_t version = -7;
    int failure = 0;
    bool hostError = false;
    try {
        negotiator->negotiateHello(buffer, &input, &output, 0x3A01, options, version);
    } catch (const veltrane::TQPHostError& e) {
        // A host error has id 0 of its own; the number the host sent is read from getHostErrorId
        // instead, which is why it needs a handler apart from the general one.
        hostError = true;
        failure = e.getHostErrorId();
        EXPECT_EQ(e.getId(), 0);
    } catch (const veltrane::Exception& e) {
        failure = e.getId();
    }
    // The offer goes out before the answer is known, so this holds for the refused replies as
    // well.
    EXPECT_EQ(toHex(std::vector<uint8_t>(output.getBuffer(), output.getBuffer() + output.size())),
              kDefaultOffer);
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(ConnectionTestScope::lastError(), c.failure);
    EXPECT_EQ(hostError, c.hostError);
    // The caller's buffer holds what came, zeros for the rest.
    std::vector<uint8_t> expected = reply;
    // The three bytes 00 05 80, for example, become 00 05 80 00 00 00 00 00.
    expected.resize(8, 0);
    EXPECT_EQ(toHex(std::vector<uint8_t>(buffer, buffer + 8)), toHex(expected));
    if (c.failure == 0) {
        // Checked for accepted replies only; the zeros that the refused cases have in these
        // columns are fillers, not expectations.
        EXPECT_EQ(options, c.options);
        EXPECT_EQ(version, c.version);
    }
}

// A reply is accepted with version 4 or 5 and at least one transport bit, 0x1000 or 0x2000: 0x2A01
// has the second, 0x0A01 has neither and fails. Bit 0x4000 (as in 0x6A01), bit 4 (0x2A05) or bit
// 0x40000 spoils a reply that is otherwise good. Version -1 brings an error id instead of options:
// 2B 56 is 11094 and is thrown as a host error, while 2C 70 is 11376 and comes as an ordinary
// exception with that id.
INSTANTIATE_TEST_SUITE_P(
    Replies, ClientHello,
    ::testing::Values(ReplyCase{"Version5", "00 05 80 80 28 01 00 00", 0, 0x2801, 5, false},
                      ReplyCase{"Version4", "00 04 80 80 2A 01 00 00", 0, 0x2A01, 4, false},
                      ReplyCase{"BothTransports", "00 05 80 80 3A 01 00 00", 0, 0x3A01, 5, false},
                      // The host offers connection verification.
                      ReplyCase{"VerificationOffered", "00 05 80 80 2A 03 00 00", 0, 0x2A03, 5, false},
                      ReplyCase{"Version3", "00 03 80 80 2A 01 00 00", 11375, 0, 0, false},
                      ReplyCase{"Version0", "00 00 80 80 2A 01 00 00", 11375, 0, 0, false},
                      ReplyCase{"VersionMinus2", "FF FE 80 80 2A 01 00 00", 11375, 0, 0, false},
                      ReplyCase{"NoTransport", "00 05 80 80 0A 01 00 00", 11375, 0, 0, false},
                      ReplyCase{"Forbidden4000", "00 05 80 80 6A 01 00 00", 11375, 0, 0, false},
                      ReplyCase{"Forbidden4", "00 05 80 80 2A 05 00 00", 11375, 0, 0, false},
                      ReplyCase{"Forbidden40000", "00 05 80 88 2A 01 00 00", 11375, 0, 0, false},
                      ReplyCase{"Foreign", "5F 55 53 45 52 53 41 5F", 11375, 0, 0, false},
                      ReplyCase{"HostError", "FF FF 80 80 2B 56 00 00", 11094, 0, 0, true},
                      // The quiet termination is passed on as it is, not as a refusal.
                      ReplyCase{"HostQuietTermination", "FF FF 80 80 2C 70 00 00", 11376, 0, 0, false},
                      // The whole answer must come in time, not only its first byte.
                      ReplyCase{"ThreeBytesThenSilence", "00 05 80", 11375, 0, 0, false},
                      ReplyCase{"Silence", "", 11375, 0, 0, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// --- negotiate -------------------------------------------------------------------------

// An input that fails as a socket does.
class FailingInput : public InputStream {
public:
    FailingInput(bool reset) : m_reset(reset) {}
    int32_t read() override { fail(); }
    int32_t read(uint8_t*, int32_t, int32_t) override { fail(); }
    int32_t available() override { fail(); }

private:
    // Being noreturn, it lets the overrides above end without a return value.
    [[noreturn]] void fail() {
        if (m_reset) throw SocketException("Connection reset by peer");
        throw IOException("Read failed");
    }
    bool m_reset;
};

class Negotiate : public ::testing::Test {
protected:
    // negotiate on in-memory streams with reply as the host's bytes; answers the
    // exception's id, or -1 when nothing was thrown.
    int run(uint32_t offer, const char* reply, InputStream* input = nullptr) {
        // The bytes are kept in a member because the stream takes a bare pointer to them and
        // outlives this call.
        m_reply = hexBytes(reply);
        m_input =
            std::make_unique<ByteArrayInputStream>(m_reply.data(), static_cast<int32_t>(m_reply.size()));
        // A negotiator left from an earlier call is used again, and offer is then ignored. A test
        // that wants a fresh exchange sets m_negotiator to null and resets m_output, which keeps
        // its bytes between calls too.
        if (!m_negotiator) m_negotiator = new TQPClientNegotiator(offer, nullptr);
        try {
            m_negotiator->negotiate(m_connection.get(), input != nullptr ? input : m_input.get(), &m_output,
                                    m_replyBuffer, &m_replySize);
        } catch (const veltrane::Exception& e) {
            // Reported here, so that the tests can look for this failure's text with logContains.
            ConnectionTestScope::report();
            // An id of 0 is still a failure: negotiate passes its refusals on with id 0, and the
            // number behind them, such as 11375, is found in the log text. That is why success
            // needs -1.
            return e.getId();
        }
        return -1;
    }
    std::string sent() const {
        return toHex(std::vector<uint8_t>(m_output.getBuffer(), m_output.getBuffer() + m_output.size()));
    }

    // Stands first, so that it is built before the connection and the negotiator and destroyed
    // after them.
    ConnectionTestScope scope;
    CS_RCPtr<CS_Connection*> m_connection = CS_Connection::create();
    CS_RCPtr<TQPClientNegotiator*> m_negotiator;
    std::vector<uint8_t> m_reply;
    std::unique_ptr<ByteArrayInputStream> m_input;
    ByteArrayOutputStream m_output;
    uint8_t m_replyBuffer[8] = {};
    int32_t m_replySize = 8;
};

TEST_F(Negotiate, AReplyWithBothTransportsMakesThePlainTcpHandler) {
    // The handler's connection start then finds no host bytes and fails.
    run(0x3A01, "00 05 80 80 3A 01 00 00");
    // The reply 0x3A01 has both transport bits, and the class of the handler tells which one was
    // taken.
    auto* handler = dynamic_cast<veltrane::TQPoverTCPClient*>(m_negotiator->getHandler().get());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->getVersion(), 5);
    // The three bits are set although run has failed: the handler is made and kept before its
    // connection start goes wrong.
    EXPECT_EQ(m_negotiator->getState(), TQPClientNegotiator::kHelloSent | TQPClientNegotiator::kReplyRead |
                                            TQPClientNegotiator::kHandlerMade);
}

TEST_F(Negotiate, ASecondCallSendsNoSecondHelloAndMakesNoSecondHandler) {
    run(0x3A01, "00 05 80 80 2A 01 00 00");
    CS_RCPtr<veltrane::ProtocolHandler*> first = m_negotiator->getHandler();
    run(0x3A01, "");
    // m_output gathers the bytes of both calls, so a second hello would show here as sixteen bytes
    // instead of eight.
    EXPECT_EQ(sent(), kDefaultOffer);
    EXPECT_EQ(m_negotiator->getHandler().get(), first.get());
}

TEST_F(Negotiate, AForbiddenWordIsAnUnsupportedProtocol) {
    EXPECT_EQ(run(0x3A01, "00 05 80 80 6A 01 00 00"), 0);
    EXPECT_FALSE(m_negotiator->getHandler());
    EXPECT_TRUE(
        scope.logContains(L"Connection handshake error. The host process is using an unsupported protocol."));
    EXPECT_TRUE(scope.logContains(L"Failed to negotiate protocol (Error: 11375)."));
    // The refused bytes are still handed to the caller, together with their count.
    EXPECT_EQ(toHex(std::vector<uint8_t>(m_replyBuffer, m_replyBuffer + 8)), "00 05 80 80 6A 01 00 00");
    EXPECT_EQ(m_replySize, 8);
}

TEST_F(Negotiate, WithoutPlainTcpNothingTravelsInTheClear) {
    // 0x1A01 has the transport bit 0x1000 but not 0x2000, so no hello may be written to the plain
    // stream. The result of run is left open.
    run(0x1A01, "");
    EXPECT_EQ(sent(), "");
}

TEST_F(Negotiate, AnOfferWithoutTransportIsRefused) {
    // 0x0A01 has neither transport bit. The refusal has to come before anything is written, even
    // though a good reply is waiting.
    EXPECT_EQ(run(0x0A01, "00 05 80 80 2A 01 00 00"), 0);
    EXPECT_EQ(sent(), "");
    EXPECT_TRUE(scope.logContains(L"The transport was not specified."));
}

TEST_F(Negotiate, HostErrorsSetTheLastConnectionError) {
    const struct {
        const char* reply;
        // 2B 56 is 11094 and gives 30, 2B B4 is 11188 and gives 23; 15 B3 is 5555, for which the
        // connection error reads 0.
        int lastConnectionError;
    } cases[] = {
        {"FF FF 80 80 2B 56 00 00", 30}, {"FF FF 80 80 2B B4 00 00", 23}, {"FF FF 80 80 15 B3 00 00", 0}};
    for (const auto& c : cases) {
        // A kept negotiator would remember that its hello was sent and its reply read, and the new
        // bytes would go unused.
        m_negotiator = nullptr;
        m_output.reset();
        // Without this the last case, which expects 0, could see the 23 of the case before it.
        ConnectionTestScope::clearLastConnectionError();
        EXPECT_EQ(run(0x3A01, c.reply), 0) << c.reply;
        EXPECT_EQ(ConnectionTestScope::lastConnectionError(), c.lastConnectionError) << c.reply;
    }
}

TEST_F(Negotiate, SocketFailuresSetTheLastConnectionError) {
    FailingInput reset(true);
    EXPECT_EQ(run(0x3A01, "", &reset), 0);
    EXPECT_EQ(ConnectionTestScope::lastConnectionError(), 26);
    EXPECT_TRUE(scope.logContains(L"Situation 11226 "));
    EXPECT_TRUE(scope.logContains(L"Failed to negotiate protocol (Error: 11226)."));

    // Starts the exchange afresh, but leaves the last connection error at 26, so the 25 below also
    // shows that a later failure replaces an earlier one. The SocketException gave situation
    // 11226, the plain IOException gives 11114.
    m_negotiator = nullptr;
    m_output.reset();
    FailingInput broken(false);
    EXPECT_EQ(run(0x3A01, "", &broken), 0);
    EXPECT_EQ(ConnectionTestScope::lastConnectionError(), 25);
    EXPECT_TRUE(scope.logContains(L"Situation 11114 occurred in Module 0x80000080, Read failed"));
}

TEST_F(Negotiate, ACloneStartsAfreshWithoutCourier) {
    // Just an address that differs from nullptr; there is no object behind it, so nothing in this
    // test may follow the pointer.
    auto* courier = reinterpret_cast<zvCS_SecurityMsgCourier*>(0x1);
    CS_RCPtr<TQPClientNegotiator*> original(new TQPClientNegotiator(0x3A01, courier));
    CS_RCPtr<veltrane::ProtocolNegotiator*> copy = original->clone();
    auto* clone = dynamic_cast<TQPClientNegotiator*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->getOptions(), 0x3A01u);
    EXPECT_EQ(clone->getCourier(), nullptr);
    EXPECT_EQ(clone->getState(), 0);
    EXPECT_FALSE(clone->getHandler());
}

// --- the host's half -------------------------------------------------------------------

TEST(HostAnswer, ChoosesTheTransportAndRefusesWhatItCannotServe) {
    using veltrane::TQPServerNegotiator;
    // host is the host's own option word and client the one it received. In the accepted cases the
    // reply is the client's word without the transport not chosen, plus what the host adds: 0x3A01
    // loses 0x1000 and becomes 0x2A01, and a host word of 0x2010 adds 0x10 for 0x2A11. With
    // version 3 the bit 2 of 0x2002 is not added.
    const struct {
        const char* name;
        uint32_t host;
        int16_t version;
        uint32_t client;
        uint32_t reply;
        int error;
    } cases[] = {
        {"plain", 0x2000, 5, 0x3A01, 0x2A01, 0},
        {"plain with DES", 0x2010, 5, 0x3A01, 0x2A11, 0},
        {"verification offered", 0x2002, 5, 0x3A01, 0x2A03, 0},
        {"version 3 loses verification", 0x2002, 3, 0x3A01, 0x2A01, 0},
        {"TLS", 0x1080, 5, 0x3A01, 0x1A81, 0},
        {"TLS host, plain client", 0x1000, 5, 0x2A01, 0, 11103},
        {"plain host, TLS client", 0x2000, 5, 0x1A01, 0, 11104},
        {"host without transport", 0x0800, 5, 0x3A01, 0, 11105},
        {"version 2", 0x2000, 2, 0x3A01, 0, 11188},
        {"client without transport", 0x2000, 5, 0x0A01, 0, 11375},
        {"client asks for encryption", 0x2000, 5, 0x3A11, 0, 11375},
        {"client asks for 0x400", 0x2000, 5, 0x3E01, 0, 11375},
    };
    for (const auto& c : cases) {
        // No case expects -1, so the check below shows that answer sets error on success as well.
        int error = -1;
        uint32_t reply = TQPServerNegotiator::answer(c.host, c.version, c.client, error);
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error == 0) {
            EXPECT_EQ(reply, c.reply) << c.name;
        }
    }
}

// A client that speaks raw bytes to the test host.
class RawClient {
public:
    explicit RawClient(int port) : m_socket("127.0.0.1", port) {}
    void send(const std::vector<uint8_t>& bytes) {
        m_socket.getOutputStream()->write(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
        m_socket.getOutputStream()->flush();
    }
    // Up to 8 bytes within timeoutMs; fewer when the host closed or kept silent.
    std::vector<uint8_t> receive(uint32_t timeoutMs) {
        std::vector<uint8_t> bytes(8);
        size_t got = 0;
        m_socket.setSoTimeout(static_cast<int>(timeoutMs));
        try {
            // One read may bring fewer bytes than asked for, so it goes on until eight are there.
            // A closed stream ends the loop with n <= 0 and a failing read with an exception; both
            // keep what came before, and a host that sent nothing gives an empty vector.
            while (got < bytes.size()) {
                int n = m_socket.getInputStream()->read(bytes.data(), static_cast<int32_t>(got),
                                                        static_cast<int32_t>(bytes.size() - got));
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
        } catch (...) {
        }
        bytes.resize(got);
        return bytes;
    }

private:
    Socket m_socket;
};

struct HostCase {
    const char* name;
    uint32_t hostWord;
    // When set, a client on the loopback address is served as a local one: a host word of 0x1080
    // then answers 0x2A01, with neither the TLS transport nor the bit 0x80.
    bool loopbackIsLocal;
    std::vector<const char*> pieces;  // the client's hello, as it is written
    const char* reply;                // "" when the host answers nothing
};

std::ostream& operator<<(std::ostream& out, const HostCase& c) { return out << c.name; }

class HostHelloBytes : public ::testing::TestWithParam<HostCase> {
protected:
    ConnectionTestScope scope;
    TestHost host;
};

TEST_P(HostHelloBytes, AnswersTheClientsHello) {
    const HostCase& c = GetParam();
    // Set before the client connects, so that the host meets this connection with the word of this
    // case.
    host.setHello(HostHello::negotiate(c.hostWord, c.loopbackIsLocal));
    RawClient client(host.port());
    for (const char* piece : c.pieces) {
        client.send(hexBytes(piece));
        // The pause keeps the pieces apart on their way, so that 00 05 80 and 80 3A 01 00 00 can
        // reach the host as two reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(toHex(client.receive(2000)), c.reply);
}

// On the wire a refusal is a hello of version -1: FF FF and then the error, 80 A0 00 00 for 11103
// or 80 80 2B B4 for 11188. A client of version 7 is answered with 5, one of version 3 with 3. The
// bit 4 in 0x3A05 gets no bytes at all, so that case ends when the host closes or the 2000 ms run
// out.
INSTANTIATE_TEST_SUITE_P(
    Hellos, HostHelloBytes,
    ::testing::Values(
        HostCase{"Plain", 0x2000, false, {kDefaultOffer}, "00 05 80 80 2A 01 00 00"},
        HostCase{
            "Version7GetsVersion5", 0x2000, false, {"00 07 80 80 3A 01 00 00"}, "00 05 80 80 2A 01 00 00"},
        HostCase{"Version3GetsVersion3WithoutVerification",
                 0x2002,
                 false,
                 {"00 03 80 80 3A 01 00 00"},
                 "00 03 80 80 2A 01 00 00"},
        HostCase{"HelloInTwoReads", 0x2010, false, {"00 05 80", "80 3A 01 00 00"}, "00 05 80 80 2A 11 00 00"},
        HostCase{"LoopbackGetsPlainTcpWithoutEncryption",
                 0x1080,
                 true,
                 {"00 05 80 80 3A 01 00 00"},
                 "00 05 80 80 2A 01 00 00"},
        HostCase{
            "TlsOnlyHostPlainClient", 0x1000, false, {"00 05 80 80 20 00 00 00"}, "FF FF 80 A0 00 00 00 00"},
        HostCase{"Foreign", 0x2000, false, {"5F 55 53 45 52 53 41 5F"}, "FF FF 80 80 2B B4 00 00"},
        HostCase{"ForbiddenBitGetsNoAnswer", 0x2000, false, {"00 05 80 80 3A 05 00 00"}, ""}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

}  // namespace
