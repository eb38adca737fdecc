/*
 * Runs a datagram service over real loopback UDP and checks the typed streams its messages are
 * built with. The fixture opens and starts a manager on a port the system picks, and a second
 * socket plays the client. Datagrams are handled on the manager's own thread, which records each
 * one under a mutex before decoding it, so a test waits for the record before looking at it. The
 * stream tests at the end need no socket: they pin down byte encodings, behaviour at the end of
 * input, and the pipe's hand-over between two threads.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CS_InputStream.h"
#include "CS_OutputStream.h"
#include "CS_PortManager.h"
#include "DatagramPacket.h"
#include "DatagramSocket.h"
#include "InOutStream.h"
#include "SocketOptions.h"
#include "Throwable.h"

namespace {

using Clock = std::chrono::steady_clock;

// The address is given in network byte order, hence htonl; the bind address option checked below
// compares with the host-order constant.
const ZV_InetAddress kLoopback(htonl(INADDR_LOOPBACK));

std::string hex(const uint8_t* p, int n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string collected(const CS_OutputStream& out) {
    // The spare byte keeps data() a real pointer for an empty stream; the count from copyOut
    // decides what is printed.
    std::vector<uint8_t> bytes(static_cast<size_t>(out.size()) + 1);
    int n = out.copyOut(bytes.data(), out.size());
    return hex(bytes.data(), n);
}

// Answers every datagram that starts with compact 1 ("echo") with the number and
// text it carries; compact 2 makes the handler fail.
class EchoManager : public CS_PortManager {
public:
    // The thread has to end here, not in the base destructor: handle() uses the mutex and the list
    // of this class, which are gone by the time the base is destroyed.
    ~EchoManager() override {
        requestStop();
        join();
    }

    DatagramSocket* socketForTest() const { return getSocket(); }

    struct Seen {
        int length;
        int port;
        std::string firstBytes;
    };

    // The condition is tested before the first wait, so a datagram handled earlier still counts.
    // Returns false if the count is not reached within five seconds.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(5), [&] { return m_seen.size() >= count; });
    }
    // Returns a copy, because the manager's thread may append to the list as soon as the lock is
    // released.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

protected:
    // Recording comes before decoding, so a datagram that makes the handler throw is still counted
    // by waitFor().
    void handle(CS_InputStream& in, DatagramPacket& packet) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen.push_back({packet.getLength(), packet.getPort(),
                              hex(packet.getData(), packet.getLength() < 4 ? packet.getLength() : 4)});
        }
        m_changed.notify_all();
        int kind = in.readCompactInt();
        if (kind == 2) throw IOException("bad datagram");
        if (kind != 1) return;
        int number = in.readCompactInt();
        wchar_t* text = in.readUTF();
        std::unique_ptr<CS_OutputStream> reply = CS_OutputStream::create();
        // The reply leaves out the leading kind and raises the number by one, so it differs from a
        // plain echo of the request.
        reply->writeCompactInt(number + 1);
        reply->writeUTF(text);
        // The text belongs to the input stream's readUTF/freeUTF pair and is given back only after
        // the reply has been written from it.
        in.freeUTF(text);
        send(*reply, packet.getAddress(), packet.getPort());
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

class PortManager : public ::testing::Test {
protected:
    // Port 0 lets the system choose, so the real port is known only after open(). The client's
    // timeout bounds the wait for an answer that does not come.
    void SetUp() override {
        manager.open(0);
        ASSERT_GT(manager.getLocalPort(), 0);
        ASSERT_TRUE(manager.start());
        client.bind(0, kLoopback);
        client.setSoTimeout(5000);
    }
    void sendBytes(const std::vector<uint8_t>& bytes) {
        // The packet needs a writable buffer; this copy lives until send() has returned.
        std::vector<uint8_t> copy = bytes;
        DatagramPacket p(copy.data(), static_cast<int>(copy.size()), kLoopback, manager.getLocalPort());
        client.send(&p);
    }

    EchoManager manager;
    DatagramSocket client;
};

TEST_F(PortManager, ListensOnLoopbackAndAnswers) {
    EXPECT_EQ(static_cast<uint32_t>(manager.socketForTest()->getOption(SocketOptions::kBindAddress)),
              INADDR_LOOPBACK);

    CS_OutputStream request;
    request.writeCompactInt(1);
    request.writeCompactInt(41);
    request.writeUTF(L"hi");
    // 01 is the kind, 29 is 41 in hex, 00 02 is the text's length in bytes, and 68 69 is "hi".
    EXPECT_EQ(collected(request), "01 29 00 02 68 69");
    std::vector<uint8_t> bytes(static_cast<size_t>(request.size()));
    request.copyOut(bytes.data(), request.size());
    sendBytes(bytes);

    uint8_t buffer[64];
    DatagramPacket answer(buffer, sizeof buffer);
    client.receive(&answer);
    EXPECT_EQ(hex(buffer, answer.getLength()), "2a 00 02 68 69");
    EXPECT_EQ(answer.getPort(), manager.getLocalPort());

    CS_InputStream in(buffer, answer.getLength());
    EXPECT_EQ(in.readCompactInt(), 42);
    wchar_t* text = in.readUTF();
    EXPECT_STREQ(text, L"hi");
    in.freeUTF(text);

    ASSERT_TRUE(manager.waitFor(1));
    // The port the handler saw is the sender's, which is where the reply has to go.
    EXPECT_EQ(manager.seen()[0].port, client.getLocalPort());
}

TEST_F(PortManager, LongDatagramIsCutTo512Bytes) {
    std::vector<uint8_t> big(700, 0x07);
    // Kind 5 is neither echo nor failure, so the handler records the datagram and sends nothing
    // back.
    big[0] = 0x05;
    sendBytes(big);
    ASSERT_TRUE(manager.waitFor(1));
    EXPECT_EQ(manager.seen()[0].length, 512);
    EXPECT_EQ(manager.seen()[0].firstBytes, "05 07 07 07");
}

TEST_F(PortManager, AFailingHandlerDoesNotEndTheService) {
    sendBytes({0x02});
    sendBytes({0x03});
    // Two records show that the receive loop went on after the exception thrown for kind 2.
    ASSERT_TRUE(manager.waitFor(2));
    EXPECT_FALSE(manager.hasExited());
}

TEST_F(PortManager, SendReportsFailures) {
    CS_OutputStream out;
    out.writeCompactInt(7);
    EXPECT_TRUE(manager.send(out, kLoopback, client.getLocalPort()));
    uint8_t buffer[8];
    DatagramPacket got(buffer, sizeof buffer);
    client.receive(&got);
    EXPECT_EQ(hex(buffer, got.getLength()), "07");

    // Each refusal comes back as false, not as an exception: the wildcard address as a target, a
    // port above 65535, a payload larger than a UDP datagram can carry, and a manager that was
    // never opened.
    EXPECT_FALSE(manager.send(out, ZV_InetAddress::anyLocalAddress, 9));
    EXPECT_FALSE(manager.send(out, kLoopback, 70000));
    CS_OutputStream huge;
    std::vector<uint8_t> block(70000, 1);
    huge.write(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_FALSE(manager.send(huge, kLoopback, client.getLocalPort()));

    EchoManager unopened;
    EXPECT_FALSE(unopened.send(out, kLoopback, client.getLocalPort()));
}

TEST_F(PortManager, StopEndsAPendingReceive) {
    Clock::time_point start = Clock::now();
    // No datagram was sent, so the thread has nothing to wake it but this request. The destructor
    // later stops and joins once more, so both calls must bear repeating.
    manager.requestStop();
    manager.join();
    EXPECT_TRUE(manager.hasExited());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000);
}

TEST(FrameworkStreams, OutputStreamCollectsAndCopies) {
    std::unique_ptr<CS_OutputStream> out = CS_OutputStream::create();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getAttribute1(), -1);
    EXPECT_EQ(out->getAttribute2(), -1);
    EXPECT_EQ(out->getAttribute3(), -1);
    EXPECT_FALSE(out->isAttribute3One());

    struct Case {
        const char* name;
        void (*write)(CS_OutputStream&);
        const char* bytes;
    } cases[] = {
        {"compact 64", [](CS_OutputStream& o) { o.writeCompactInt(64); }, "80 40"},
        {"compact -65", [](CS_OutputStream& o) { o.writeCompactInt(-65); }, "ff 3f"},
        {"long -1", [](CS_OutputStream& o) { o.writeCompactLong(-1); }, "7f 7f"},
        {"short", [](CS_OutputStream& o) { o.writeShort(0x1234); }, "12 34"},
        {"utf zero char", [](CS_OutputStream& o) { o.writeUTF(std::wstring(1, L'\0').c_str()); }, "00 00"},
        {"utf", [](CS_OutputStream& o) { o.writeUTF(L"A\u00e9"); }, "00 03 41 c3 a9"},
        {"raw",
         [](CS_OutputStream& o) {
             const uint8_t b[2] = {0xde, 0xad};
             o.write(b, 2);
             // Only the low eight bits are written, so 0x1ff becomes ff.
             o.write(0x1ff);
         },
         "de ad ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out->reset();
        c.write(*out);
        EXPECT_EQ(collected(*out), c.bytes);
    }

    out->reset();
    for (int i = 0; i < 100; ++i) out->writeByte(i);
    EXPECT_EQ(out->size(), 100);
    uint8_t small[10];
    // The limit caps the copy, which starts at the front of the 100 bytes; a negative limit copies
    // nothing.
    EXPECT_EQ(out->copyOut(small, 10), 10);
    EXPECT_EQ(small[9], 9);
    EXPECT_EQ(out->copyOut(small, -1), 0);

    out->setAttribute1(5);
    out->setAttribute2(6);
    out->setAttribute3(1);
    EXPECT_TRUE(out->isAttribute3One());
    // Reset drops the bytes and puts attributes 1 and 3 back to -1, but attribute 2 keeps its
    // value.
    out->reset();
    EXPECT_EQ(out->size(), 0);
    EXPECT_EQ(out->getAttribute1(), -1);
    EXPECT_EQ(out->getAttribute2(), 6);
    EXPECT_EQ(out->getAttribute3(), -1);
}

TEST(FrameworkStreams, InputStreamReadsTypedValues) {
    const uint8_t bytes[] = {0x01, 0x80, 0x40, 0x12, 0x34, 0xff, 0xfe, 0x00, 0x41, 0x88,
                             0x80, 0x80, 0x00, 0x00, 0x00, 0x02, 0x68, 0x69, 0x09, 0x08};
    CS_InputStream in(bytes, sizeof bytes);
    EXPECT_TRUE(in.readBoolean());
    EXPECT_EQ(in.readCompactInt(), 64);
    EXPECT_EQ(in.readShort(), 0x1234);
    // The unsigned read must not extend the sign: ff fe is 65534, not -2.
    EXPECT_EQ(in.readUnsignedShort(), 0xfffe);
    EXPECT_EQ(in.readChar(), u'A');
    EXPECT_EQ(in.readCompactInt(), 1 << 28);
    wchar_t* text = in.readUTF();
    EXPECT_STREQ(text, L"hi");
    in.freeUTF(text);
    EXPECT_EQ(in.read(), 9);
    uint8_t rest[4];
    // One byte is left, so the block read returns a short count, while the typed read after it
    // throws.
    EXPECT_EQ(in.read(rest, 4), 1);
    EXPECT_EQ(rest[0], 8);
    EXPECT_THROW(in.readShort(), IOException);

    // With a null buffer the stated length of 10 does not count: plain reads return 0 and
    // readFully returns quietly, but typed reads throw.
    CS_InputStream none(nullptr, 10);
    EXPECT_EQ(none.read(), 0);
    EXPECT_EQ(none.read(rest, 4), 0);
    none.readFully(rest, 0, 4);
    EXPECT_THROW(none.readCompactInt(), IOException);
    EXPECT_THROW(none.readUTF(), IOException);
}

TEST(FrameworkStreams, InOutStreamPassesBytesBetweenThreads) {
    InOutStream pipe;
    pipe.write(0x41);
    const uint8_t two[2] = {0x42, 0xff};
    pipe.write(two, 0, 2);
    EXPECT_EQ(pipe.read(), 0x41);
    uint8_t got[2];
    EXPECT_EQ(pipe.read(got, 0, 2), 2);
    EXPECT_EQ(got[1], 0xff);

    // More than the ring holds, so the writer waits for the reader.
    std::vector<uint8_t> data(3 * InOutStream::kRingSize + 17);
    // The multiplier is odd, so the pattern repeats only every 256 bytes and lost or swapped bytes
    // show up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    // The writer needs its own thread, since on this one it would block with nobody reading.
    std::thread writer([&] { pipe.write(data.data(), 0, static_cast<int32_t>(data.size())); });
    std::vector<uint8_t> received(data.size());
    size_t n = 0;
    while (n < data.size()) {
        // A read may return less than asked for, so the loop moves on by the count it got.
        int r = pipe.read(received.data(), static_cast<int32_t>(n), static_cast<int32_t>(data.size() - n));
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    writer.join();
    EXPECT_EQ(received, data);
    pipe.flush();
    pipe.close();
}

}  // namespace
