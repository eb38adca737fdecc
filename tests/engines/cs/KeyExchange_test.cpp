/*
 * Runs the client and host halves of a key exchange against each other and checks that both end
 * with one cipher in the same chaining state. The halves talk through two in-memory pipes, one for
 * each direction, with the host on a second thread because each side waits for what the other
 * writes. The client's calls keep a fixed order: sendPublicKey, receiveKeys, sendChallenge,
 * answerHost. The host does its side in run, or a test calls its steps singly to falsify one.
 * Other tests give one half prepared bytes and check the error id that a bad length leaves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CBCCipher.h"
#include "CS_Exception.h"
#include "ConnectionTestScope.h"
#include "MemoryPipe.h"
#include "OutputStream.h"
#include "TQPKeyExchange.h"
#include "TestHostTree.h"

using namespace zvtest;
using veltrane::TQPClientKeyExchange;
using veltrane::TQPServerKeyExchange;

namespace {

// The writing end of a pipe, keeping a copy of everything that passed.
class PipeOutput : public OutputStream {
public:
    explicit PipeOutput(std::shared_ptr<MemoryPipe> pipe) : m_pipe(std::move(pipe)) {}
    using OutputStream::write;
    void write(int32_t b) override {
        // Goes through the array form, so that a single byte is copied to m_seen as well.
        uint8_t byte = static_cast<uint8_t>(b);
        write(&byte, 0, 1);
    }
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override {
        m_pipe->write(buffer + offset, static_cast<size_t>(length));
        // The lock covers the copy alone. The reader may have the bytes before they are in m_seen,
        // so seen is complete only after the writing call has returned.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.insert(m_seen.end(), buffer + offset, buffer + offset + length);
    }
    std::vector<uint8_t> seen() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }

private:
    std::shared_ptr<MemoryPipe> m_pipe;
    mutable std::mutex m_mutex;
    std::vector<uint8_t> m_seen;
};

// Client and host halves joined by two pipes.
struct Wire {
    // The pipes stand before the streams because members are initialised in the order of
    // declaration, and each stream takes its pipe.
    std::shared_ptr<MemoryPipe> toHost = std::make_shared<MemoryPipe>();
    std::shared_ptr<MemoryPipe> toClient = std::make_shared<MemoryPipe>();
    // Reads wait without limit, so a half that stops early leaves the other one waiting until the
    // pipe is closed.
    MemoryPipeInputStream hostInput{toHost, MemoryPipe::kNoTimeout};
    MemoryPipeInputStream clientInput{toClient, MemoryPipe::kNoTimeout};
    PipeOutput clientOutput{toHost};
    PipeOutput hostOutput{toClient};
    ~Wire() {
        toHost->close();
        toClient->close();
    }
};

// Answers the thread's last error rather than the exception's own id, which can be 0 when the
// exception just carries a monitor. The body therefore has to fail on the calling thread. 0 means
// that nothing was thrown.
template <class F>
int failureId(F body) {
    try {
        body();
    } catch (const veltrane::Exception&) {
        return ConnectionTestScope::lastError();
    }
    return 0;
}

class KeyExchange : public ::testing::Test {
protected:
    ConnectionTestScope scope;
};

TEST_F(KeyExchange, TheAnswerRuleAddsOneModulo2To64) {
    EXPECT_EQ(veltrane::TQPChallenge::answer(0), 1u);
    EXPECT_EQ(veltrane::TQPChallenge::answer(0x0123456789ABCDEFull), 0x0123456789ABCDF0ull);
    EXPECT_EQ(veltrane::TQPChallenge::answer(0xFFFFFFFFFFFFFFFFull), 0u);
}

TEST_F(KeyExchange, BothHalvesAgreeOnOneCipherAndItsChains) {
    Wire wire;
    TQPClientKeyExchange client(&wire.clientInput, &wire.clientOutput, CS_RCPtr<CS_ProgramMonitor*>());
    TQPServerKeyExchange host(&wire.hostInput, &wire.hostOutput, CS_RCPtr<CS_ProgramMonitor*>());
    // The host waits for the client's public key first; run on this thread, it would never let the
    // client send it.
    auto hosting = std::async(std::launch::async, [&] { host.run(); });
    client.sendPublicKey();
    client.receiveKeys();
    client.sendChallenge();
    client.answerHost();
    // Waits for the host and passes on what it threw. Only after this are the host's output
    // complete and its cipher ready to be used from this thread.
    hosting.get();

    // Message 1: modulus length and bytes, then exponent 17 in one byte.
    std::vector<uint8_t> sent = wire.clientOutput.seen();
    ASSERT_GE(sent.size(), 2u);
    const size_t modulus = static_cast<size_t>(sent[0] << 8 | sent[1]);
    EXPECT_GE(modulus, 62u);
    EXPECT_LE(modulus, 64u);
    // Two length bytes, the modulus, three bytes for the exponent, eight for the challenge and
    // eight for the final message: a modulus of 64 bytes gives 85.
    ASSERT_EQ(sent.size(), 2 + modulus + 3 + 8 + 8);
    EXPECT_EQ(toHex(std::vector<uint8_t>(sent.begin() + 2 + modulus, sent.begin() + 5 + modulus)),
              "00 01 11");
    // Message 2: two numbers below the modulus, each with a length in range; 4: one block.
    std::vector<uint8_t> answered = wire.hostOutput.seen();
    const size_t key = static_cast<size_t>(answered[0] << 8 | answered[1]);
    const size_t vector = static_cast<size_t>(answered[2 + key] << 8 | answered[3 + key]);
    EXPECT_LE(key, modulus);
    EXPECT_LE(vector, modulus);
    // Two lengths of two bytes, the two numbers and one block of eight: with 64 bytes for each
    // number, 140.
    EXPECT_EQ(answered.size(), 4 + key + vector + 8);

    // The chains ran in step: what one side encrypts next, the other decrypts.
    const uint8_t plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t cipher[8], back[8];
    // In CBC each block is mixed with the one before it, so the text comes back only if both sides
    // hold the same key and have passed the same blocks during the exchange. One block each way
    // tests both directions.
    client.getCipher()->encryptBlock(plain, 0, cipher, 0);
    host.getCipher()->decryptBlock(cipher, 0, back, 0);
    EXPECT_EQ(toHex(std::vector<uint8_t>(back, back + 8)), "01 02 03 04 05 06 07 08");
    host.getCipher()->encryptBlock(plain, 0, cipher, 0);
    client.getCipher()->decryptBlock(cipher, 0, back, 0);
    EXPECT_EQ(toHex(std::vector<uint8_t>(back, back + 8)), "01 02 03 04 05 06 07 08");
}

TEST_F(KeyExchange, AWrongAnswerFailsBeforeTheFinalMessage) {
    Wire wire;
    TQPClientKeyExchange client(&wire.clientInput, &wire.clientOutput, CS_RCPtr<CS_ProgramMonitor*>());
    TQPServerKeyExchange host(&wire.hostInput, &wire.hostOutput, CS_RCPtr<CS_ProgramMonitor*>());
    // The host's steps are written out instead of calling run, so that the answer can be
    // falsified: the rule adds one to the challenge, this adds two.
    auto hosting = std::async(std::launch::async, [&] {
        host.makeCipher();
        host.receivePublicKey();
        host.sendKeys();
        host.sendAnswer(host.receiveChallenge() + 2);
    });
    client.sendPublicKey();
    client.receiveKeys();
    client.sendChallenge();
    // Taken after the challenge has gone out, so a growth could come only from answerHost.
    const size_t before = wire.clientOutput.seen().size();
    EXPECT_EQ(failureId([&] { client.answerHost(); }), TQPClientKeyExchange::kWrongAnswer);
    EXPECT_EQ(wire.clientOutput.seen().size(), before);
    hosting.get();
}

TEST_F(KeyExchange, TheClientRefusesEncryptedLengthsOutOfRange) {
    const struct {
        // Just the first length of the host's answer: 00 1F is 31, 00 81 is 129, 7F FF is 32767,
        // and FF FF is -1 as a signed number. Nothing follows it, so the length has to be refused
        // before the bytes it announces are read.
        const char* message2;
        int failure;
    } cases[] = {
        {"00 1F", 11201}, {"00 81", 11201}, {"00 00", 11201}, {"FF FF", 11201}, {"7F FF", 11201},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> input = hexBytes(c.message2);
        ByteArrayInputStream in(input.data(), static_cast<int32_t>(input.size()));
        ByteArrayOutputStream out;
        TQPClientKeyExchange client(&in, &out, CS_RCPtr<CS_ProgramMonitor*>());
        // The client's own order of calls is kept; out merely collects the key.
        client.sendPublicKey();
        EXPECT_EQ(failureId([&] { client.receiveKeys(); }), c.failure) << c.message2;
        EXPECT_EQ(client.getCipher(), nullptr);
    }
}

TEST_F(KeyExchange, TheHostRefusesAPublicKeyOfLengthsOutOfRange) {
    std::vector<uint8_t> filler(200, 0xFF);
    // Builds the client's first message with chosen lengths: the modulus length, that many bytes
    // of FF, the exponent length and one exponent byte. Both lengths go high byte first, so -1
    // becomes FF FF. A negative length gets no modulus bytes, since the host has to stop at the
    // length.
    auto message = [&](int modulus, int exponent) {
        std::vector<uint8_t> m;
        m.reserve(205);
        m.push_back(static_cast<uint8_t>(modulus >> 8));
        m.push_back(static_cast<uint8_t>(modulus));
        if (modulus > 0 && modulus < 200) m.insert(m.end(), filler.begin(), filler.begin() + modulus);
        m.push_back(static_cast<uint8_t>(exponent >> 8));
        m.push_back(static_cast<uint8_t>(exponent));
        m.push_back(0x11);
        return m;
    };
    const struct {
        // The first three cases have a bad modulus length and end in 11213. The others pass it
        // with 64 and fail on the exponent length with 11212; -2 travels as FF FE.
        int modulus, exponent, failure;
    } cases[] = {{31, 1, 11213}, {129, 1, 11213}, {-1, 1, 11213},
                 {64, 0, 11212}, {64, 33, 11212}, {64, -2, 11212}};
    for (const auto& c : cases) {
        std::vector<uint8_t> input = message(c.modulus, c.exponent);
        ByteArrayInputStream in(input.data(), static_cast<int32_t>(input.size()));
        ByteArrayOutputStream out;
        TQPServerKeyExchange host(&in, &out, CS_RCPtr<CS_ProgramMonitor*>());
        EXPECT_EQ(failureId([&] { host.receivePublicKey(); }), c.failure) << c.modulus << " " << c.exponent;
        EXPECT_EQ(host.getClientKey(), nullptr);
    }
}

TEST_F(KeyExchange, WithoutStreamsThereIsNoExchange) {
    ByteArrayOutputStream out;
    // The constructor itself throws, so no call on the object is needed; a null input is enough,
    // even with a good output. Each half has its own error id for it.
    EXPECT_EQ(failureId([&] { TQPClientKeyExchange(nullptr, &out, CS_RCPtr<CS_ProgramMonitor*>()); }), 11204);
    EXPECT_EQ(failureId([&] { TQPServerKeyExchange(nullptr, &out, CS_RCPtr<CS_ProgramMonitor*>()); }), 11215);
}

}  // namespace
