/*
 * Runs datagram sockets against the real network stack of the machine, over the loopback address.
 * The fixture binds a receiver and a sender to ports picked by the system, and its tests send text
 * from one to the other to check truncation, peeking, timeouts and closing during a blocked
 * receive. Others check argument errors by exception class and message, port ranges, socket
 * options, multicast rules and the release of descriptors. The descriptor count is read from
 * /proc, so that part depends on Linux.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>

#include "DatagramPacket.h"
#include "DatagramSocket.h"
#include "MulticastSocket.h"
#include "PlainDatagramSocketImpl.h"
#include "Throwable.h"

namespace {

using Clock = std::chrono::steady_clock;

const ZV_InetAddress kLoopback(htonl(INADDR_LOOPBACK));

long long elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts the entries of /proc/self/fd. The total includes "." and ".." and the descriptor opened
// for the listing itself, so only the difference between two calls means anything.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

// Returns the message only if f throws an E. Any other Throwable gives a "wrong class" text with
// its type name, so one string comparison checks both class and message. The handler for E comes
// first because the one for Throwable would catch it too.
template <class E>
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.getMessage() ? e.getMessage() : "(null)";
    } catch (const Throwable& e) {
        return std::string("wrong class ") + typeid(e).name() + ": " + (e.getMessage() ? e.getMessage() : "");
    }
    return "(nothing thrown)";
}

class Datagrams : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so parallel runs don't collide. Tests must ask
    // getLocalPort() for the real number.
    void SetUp() override {
        receiver.bind(0, kLoopback);
        sender.bind(0, kLoopback);
        ASSERT_GT(receiver.getLocalPort(), 0);
    }
    void sendText(const std::string& text) {
        // The packet takes a pointer to writable bytes, hence the copy, which has to live until
        // send returns.
        std::string copy = text;
        DatagramPacket p(reinterpret_cast<uint8_t*>(&copy[0]), static_cast<int>(copy.size()), kLoopback,
                         receiver.getLocalPort());
        sender.send(&p);
        EXPECT_EQ(p.getLength(), static_cast<int>(text.size()));
    }

    DatagramSocket receiver;
    DatagramSocket sender;
};

TEST_F(Datagrams, SendAndReceive) {
    sendText("hello");
    uint8_t buffer[64];
    DatagramPacket in(buffer, sizeof buffer);
    // A packet built for receiving has no peer yet. The receive fills in the sender's address and
    // port, and cuts the length to what arrived.
    EXPECT_EQ(in.getPort(), -1);
    receiver.receive(&in);
    EXPECT_EQ(in.getLength(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");
    EXPECT_EQ(in.getPort(), sender.getLocalPort());
    EXPECT_TRUE(in.getAddress().equals(kLoopback));
    EXPECT_STREQ(in.getAddress().getHostAddress().getChars(), "127.0.0.1");
}

TEST_F(Datagrams, LargerDatagramFillsTheBuffer) {
    sendText("0123456789");
    uint8_t buffer[4];
    DatagramPacket in(buffer, sizeof buffer);
    receiver.receive(&in);
    // The six bytes that don't fit are dropped, and the length tells only what was stored, so a
    // caller can't see the truncation from it.
    EXPECT_EQ(in.getLength(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0123");
}

TEST_F(Datagrams, PeekLeavesTheDatagram) {
    sendText("peek");
    ZV_InetAddress from;
    // Returns the sender's port and stores the address through the pointer, while the datagram
    // stays queued for the receive below.
    EXPECT_EQ(receiver.getImpl()->peek(&from), sender.getLocalPort());
    EXPECT_TRUE(from.equals(kLoopback));
    uint8_t buffer[8];
    DatagramPacket in(buffer, sizeof buffer);
    receiver.receive(&in);
    EXPECT_EQ(in.getLength(), 4);
}

TEST_F(Datagrams, ReceiveTimesOut) {
    receiver.setSoTimeout(100);
    EXPECT_EQ(receiver.getSoTimeout(), 100);
    uint8_t buffer[8];
    DatagramPacket in(buffer, sizeof buffer);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(messageOf<InterruptedIOException>([&] { receiver.receive(&in); }), "Receive timed out");
    EXPECT_GE(elapsedMs(start), 90);
    EXPECT_LT(elapsedMs(start), 2000);
    // Still usable.
    sendText("late");
    receiver.receive(&in);
    EXPECT_EQ(in.getLength(), 4);
}

TEST_F(Datagrams, CloseEndsABlockedReceive) {
    // With 0, nothing but the close ends the wait. With 5000, finishing within a second shows that
    // the close ended it and not the timeout.
    for (int timeout : {0, 5000}) {
        SCOPED_TRACE(timeout);
        DatagramSocket s;
        s.bind(0, kLoopback);
        s.setSoTimeout(timeout);
        std::string message;
        std::atomic<bool> inside{false};
        std::thread t([&] {
            uint8_t buffer[8];
            DatagramPacket in(buffer, sizeof buffer);
            inside = true;
            message = messageOf<SocketException>([&] { s.receive(&in); });
        });
        while (!inside) std::this_thread::yield();
        // The flag is set just before receive is called, so this pause gives the thread time to
        // actually block in it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Clock::time_point start = Clock::now();
        s.close();
        // message is written by the thread and may be read only after this join.
        t.join();
        EXPECT_LT(elapsedMs(start), 1000);
        EXPECT_EQ(message, "Socket was closed");
    }
}

TEST_F(Datagrams, ArgumentAndStateChecks) {
    uint8_t b[4] = {};
    DatagramPacket toAny(b, 4, ZV_InetAddress::anyLocalAddress, 9);
    // An address that was never set is refused with the same message as the wildcard address.
    DatagramPacket toUnset(b, 4, ZV_InetAddress(), 9);
    DatagramPacket noBuffer(nullptr, 4, kLoopback, 9);
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } npe[] = {
        {"send null", [&] { sender.send(nullptr); }, "packet == NULL"},
        {"send no buffer", [&] { sender.send(&noBuffer); }, "packet->buf == NULL"},
        {"send to any", [&] { sender.send(&toAny); }, "packet->address == ZV_InetAddress::anyLocalAddress"},
        {"send to unset", [&] { sender.send(&toUnset); }, "packet->address == ZV_InetAddress::anyLocalAddress"},
        {"receive null", [&] { receiver.receive(nullptr); }, "packet == NULL"},
        {"receive no buffer", [&] { receiver.receive(&noBuffer); }, "packet->buf == NULL"},
    };
    for (const Case& c : npe) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<NullPointerException>(c.call), c.message);
    }
    Case socket[] = {
        {"unknown option", [&] { receiver.setOption(99, 1); }, "invalid option: 99"},
        {"unknown read", [&] { receiver.getOption(99); }, "invalid DatagramSocket option"},
        {"multicast interface", [&] { receiver.getOption(2); }, "invalid DatagramSocket option"},
        {"re-bind", [&] { receiver.setOption(SocketOptions::kBindAddress, 1); }, "Cannot re-bind socket"},
    };
    for (const Case& c : socket) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<SocketException>(c.call), c.message);
    }
    EXPECT_EQ(messageOf<IllegalArgumentException>([&] { receiver.setSoTimeout(-1); }), "timeout < 0");
    EXPECT_EQ(receiver.getOption(SocketOptions::kBindAddress), 0x7F000001);

    DatagramPacket ok(b, 4, kLoopback, receiver.getLocalPort());
    sender.close();
    // A second close must do nothing. Calls on a socket that is already closed report "Socket
    // closed", unlike a receive interrupted by the close, which reports "Socket was closed".
    sender.close();
    EXPECT_EQ(messageOf<SocketException>([&] { sender.send(&ok); }), "Socket closed");
    EXPECT_EQ(messageOf<SocketException>([&] { sender.receive(&ok); }), "Socket closed");
}

TEST(Datagram, PortRanges) {
    uint8_t b[1];
    // The first values outside 0 to 65535 on either side. The packet constructor, setPort and the
    // socket constructor must all refuse them with the same text.
    struct {
        int port;
        const char* message;
    } cases[] = {{65536, "Port out of range:65536"}, {-1, "Port out of range:-1"}};
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf<IllegalArgumentException>([&] { DatagramPacket p(b, 1, kLoopback, c.port); }),
                  c.message);
        DatagramPacket p(b, 1);
        EXPECT_EQ(messageOf<IllegalArgumentException>([&] { p.setPort(c.port); }), c.message);
        EXPECT_EQ(messageOf<IllegalArgumentException>([&] { DatagramSocket s(c.port); }), c.message);
    }
    DatagramPacket edge(b, 1, kLoopback, 65535);
    EXPECT_EQ(edge.getPort(), 65535);
}

TEST(Datagram, BroadcastIsOnAndDescriptorsAreReleased) {
    int before = openDescriptors();
    {
        DatagramSocket s;
        auto* impl = static_cast<PlainDatagramSocketImpl*>(s.getImpl());
        // Destroyed before the socket, as locals go in reverse order, so the descriptor is no
        // longer in use when the socket's destructor runs. The count after the scope then has to
        // match the one before.
        SocketDescriptor::Use use(impl->descriptor());
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(use.fd(), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(len, sizeof(int));
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Datagram, WildcardBindAndLocalAddress) {
    DatagramSocket s;
    s.bind(0);
    EXPECT_GT(s.getLocalPort(), 0);
    EXPECT_EQ(s.getOption(SocketOptions::kBindAddress), 0);
    EXPECT_TRUE(s.getLocalAddress().equals(ZV_InetAddress::anyLocalAddress));
}

TEST(Datagram, MulticastChecksAndTimeToLive) {
    MulticastSocket s;
    EXPECT_EQ(messageOf<NullPointerException>([&] { s.joinGroup(ZV_InetAddress::anyLocalAddress); }),
              "NULL multicast address");
    EXPECT_EQ(messageOf<SocketException>([&] { s.joinGroup(ZV_InetAddress("10.0.0.1")); }),
              "not a multicast address multicast");
    EXPECT_EQ(messageOf<SocketException>([&] { s.leaveGroup(ZV_InetAddress("240.0.0.1")); }),
              "not a multicast address multicast");
    s.setTimeToLive(5);
    EXPECT_EQ(s.getTimeToLive(), 5);

    // A send with another time-to-live leaves the socket's own value in place.
    DatagramSocket receiver;
    receiver.bind(0, kLoopback);
    uint8_t b[2] = {'h', 'i'};
    DatagramPacket p(b, 2, kLoopback, receiver.getLocalPort());
    s.send(&p, 9);
    EXPECT_EQ(s.getTimeToLive(), 5);
    uint8_t in[4];
    DatagramPacket got(in, 4);
    receiver.receive(&got);
    EXPECT_EQ(got.getLength(), 2);

    std::unique_ptr<MulticastSocket> bound = MulticastSocket::createBound(0);
    EXPECT_GT(bound->getLocalPort(), 0);
}

}  // namespace
