/*
 * Drives the socket classes over real loopback connections, from connecting and accepting through
 * options, time-outs and closing to the translation of errno values. The fixture supplies a
 * connected client and its peer, while other tests open raw descriptors to play a host that resets
 * or ignores connections. Failures are compared by exception class and exact text, since callers
 * may depend on the wording. Leaks show up as a difference in the number of open descriptors
 * before and after, and blocked calls are tested by closing a socket from another thread.
 */
#include "Socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "InputStream.h"
#include "OutputStream.h"
#include "PlainSocketImpl.h"
#include "ServerSocket.h"
#include "Throwable.h"
#include "TimeScale.h"

namespace {

using Clock = std::chrono::steady_clock;

// The result also counts the "." and ".." entries and the descriptor opendir itself uses. That
// surplus is the same on each call, so only the difference between two results means anything.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (d && readdir(d)) ++n;
    if (d) closedir(d);
    return n;
}

long long elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs f and answers the message of the Throwable it throws, checking its class.
template <class E>
std::string messageOf(const std::function<void()>& f) {
    // A subclass of E is accepted too, so naming IOException does not pin the exact class. A
    // Throwable of another class is turned into text that matches no expected message, which makes
    // the mismatch readable in the test output.
    try {
        f();
    } catch (const E& e) {
        return e.getMessage() ? e.getMessage() : "(null)";
    } catch (const Throwable& e) {
        return std::string("wrong class ") + typeid(e).name() + ": " + (e.getMessage() ? e.getMessage() : "");
    }
    return "(nothing thrown)";
}

// The IPv4 constructor takes the address in network byte order.
const ZV_InetAddress kLoopback4(htonl(INADDR_LOOPBACK));
const uint8_t kLoopback6Bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// A connected pair over loopback: the client made by Socket, the peer by accept.
class SocketPair : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the kernel pick a free one, read back on the next line. The connection
        // completes in the listen queue, so connecting and then accepting works in a single
        // thread.
        server = std::make_unique<ServerSocket>(0, kLoopback4);
        client = std::make_unique<Socket>("127.0.0.1", server->getLocalPort());
        peer = server->accept();
    }

    void writeAll(Socket& s, const std::string& text) {
        s.getOutputStream()->write(reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<int32_t>(text.size()));
    }
    std::string readExactly(Socket& s, size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        // TCP may hand over the bytes in smaller pieces than they were written. A stream that ends
        // early gives a shorter string, which then fails the caller's comparison.
        while (got < n) {
            int r = s.getInputStream()->read(reinterpret_cast<uint8_t*>(&out[got]), 0,
                                             static_cast<int32_t>(n - got));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

    std::unique_ptr<ServerSocket> server;
    std::unique_ptr<Socket> client;
    std::unique_ptr<Socket> peer;
};

TEST_F(SocketPair, ReadsAndWritesBothWays) {
    EXPECT_TRUE(client->isConnected());
    EXPECT_TRUE(peer->isConnected());
    EXPECT_EQ(client->getPort(), server->getLocalPort());
    // Each end's remote port is the other end's local port, which shows that accept returned this
    // very client.
    EXPECT_EQ(peer->getPort(), client->getLocalPort());
    EXPECT_EQ(peer->getLocalPort(), server->getLocalPort());
    EXPECT_STREQ(client->getInetAddress().getHostAddress().getChars(), "127.0.0.1");
    EXPECT_STREQ(peer->getInetAddress().getHostAddress().getChars(), "127.0.0.1");

    writeAll(*client, "hello, host");
    EXPECT_EQ(readExactly(*peer, 11), "hello, host");
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    // Written from its own thread: this much may not fit into the socket buffers, and a single
    // thread would then block in write with nobody reading.
    std::thread writer([&] { writeAll(*peer, big); });
    EXPECT_EQ(readExactly(*client, big.size()), big);
    writer.join();

    // Single bytes travel as 0..255, 0xFF included.
    peer->getOutputStream()->write(0xFF);
    peer->getOutputStream()->write(0x00);
    EXPECT_EQ(client->getInputStream()->read(), 0xFF);
    EXPECT_EQ(client->getInputStream()->read(), 0x00);

    EXPECT_EQ(client->getImpl()->getBytesSent(), 11);
    // The 100000 bytes of the large block plus the two single ones; in the other direction only
    // the 11 bytes of the greeting were sent.
    EXPECT_EQ(client->getImpl()->getBytesReceived(), static_cast<int64_t>(big.size()) + 2);
}

TEST_F(SocketPair, AvailableAndSkip) {
    writeAll(*peer, std::string(3000, 'a') + "tail");
    Clock::time_point start = Clock::now();
    // Bytes arrive in their own time, so available is polled for up to 2 s until all 3000 + 4 are
    // there.
    while (client->getInputStream()->available() < 3004 && elapsedMs(start) < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(client->getInputStream()->available(), 3004);
    EXPECT_EQ(client->getInputStream()->skip(3000), 3000);
    EXPECT_EQ(readExactly(*client, 4), "tail");
    // Nothing is left to read, so this also shows that a zero length returns at once and does not
    // need a buffer.
    EXPECT_EQ(client->getInputStream()->read(nullptr, 0, 0), 0);
}

TEST_F(SocketPair, OptionsReadBack) {
    EXPECT_EQ(client->getSoLinger(), 0);
    client->setSoLinger(true, 30);
    EXPECT_EQ(client->getSoLinger(), 30);
    // Switching linger off ignores the 30, and the option reads back as 0.
    client->setSoLinger(false, 30);
    EXPECT_EQ(client->getSoLinger(), 0);

    client->setTcpNoDelay(true);
    EXPECT_TRUE(client->getTcpNoDelay());
    client->setTcpNoDelay(false);
    EXPECT_FALSE(client->getTcpNoDelay());

    EXPECT_EQ(client->getSoTimeout(), 0);
    client->setSoTimeout(250);
    EXPECT_EQ(client->getSoTimeout(), 250);

    SocketImpl* impl = client->getImpl();
    impl->setOption(SocketOptions::kFlag, 5);
    // The option works as a flag: 5 goes in and 1 comes back.
    EXPECT_EQ(impl->getOption(SocketOptions::kFlag), 1);
    impl->setOption(SocketOptions::kKeepAlive, 1);
    EXPECT_EQ(impl->getOption(SocketOptions::kBindAddress), 0x7F000001);

    EXPECT_EQ(messageOf<SocketException>([&] { impl->setOption(2, 1); }), "unrecognized TCP option: 2");
    // Keep-alive can be set but not read through this call, while the bind address below can be
    // read but not set.
    EXPECT_EQ(messageOf<SocketException>([&] { impl->getOption(SocketOptions::kKeepAlive); }),
              "invalid option");
    EXPECT_EQ(messageOf<SocketException>([&] { impl->setOption(SocketOptions::kBindAddress, 1); }),
              "Cannot re-bind socket");
    EXPECT_EQ(messageOf<IllegalArgumentException>([&] { client->setSoTimeout(-1); }), "timeout < 0");
}

TEST_F(SocketPair, ReadTimesOutAndStaysUsable) {
    client->setSoTimeout(100);
    Clock::time_point start = Clock::now();
    uint8_t b[4];
    EXPECT_EQ(messageOf<InterruptedIOException>([&] { client->getInputStream()->read(b, 0, 4); }),
              "Read timed out");
    // The lower bound leaves 10 ms for clock rounding; the upper one is loose so that a busy
    // machine passes.
    EXPECT_GE(elapsedMs(start), 90);
    EXPECT_LT(elapsedMs(start), 2000);
    // A time-out must leave the connection open, with data sent later still delivered.
    writeAll(*peer, "ok");
    EXPECT_EQ(readExactly(*client, 2), "ok");
}

TEST_F(SocketPair, OrderlyCloseIsEndOfStream) {
    writeAll(*peer, "last");
    peer->close();
    // Data sent before the close is still delivered. Only the read after it reports the end, and
    // does so by an exception, not by -1 as the pipe streams do.
    EXPECT_EQ(readExactly(*client, 4), "last");
    uint8_t b[4];
    EXPECT_EQ(messageOf<SocketException>([&] { client->getInputStream()->read(b, 0, 4); }), "EOF");
    EXPECT_EQ(messageOf<SocketException>([&] { client->getImpl()->read(b, 0, 4); }), "EOF");
}

TEST(Socket, AbortiveCloseIsReset) {
    // The host's side is a plain descriptor here: it resets the connection by closing
    // with a zero linger time.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0; getsockname then tells which port the kernel chose.
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof sin;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<struct sockaddr*>(&sin), &len), 0);
    Socket client("127.0.0.1", ntohs(sin.sin_port));
    int host = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(host, 0);
    // Linger on with zero seconds makes close drop the connection with a reset instead of the
    // usual orderly end.
    struct linger l = {1, 0};
    ASSERT_EQ(::setsockopt(host, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    ::close(host);
    ::close(listener);
    uint8_t b[4];
    // The connection code keys its error code on this exact text.
    EXPECT_EQ(messageOf<SocketException>([&] { client.getInputStream()->read(b, 0, 4); }),
              "Connection reset by peer");
}

TEST_F(SocketPair, CloseTwiceAndCallsAfterClose) {
    client->close();
    // A second close must do nothing: no exception, and no second close of a descriptor number
    // that may by then belong to something else.
    client->close();
    EXPECT_FALSE(client->isConnected());
    EXPECT_EQ(client->getImpl()->getFileDescriptor(), -1);
    uint8_t b[1] = {0};
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"read", [&] { client->getImpl()->read(b, 0, 1); }},
        {"write", [&] { client->getImpl()->write(b, 0, 1); }},
        {"available", [&] { client->getImpl()->available(); }},
        {"option", [&] { client->setTcpNoDelay(true); }},
        {"connect", [&] { client->getImpl()->connect(kLoopback4, server->getLocalPort()); }},
    };
    // Each call has to notice the missing descriptor by itself and give the same text, connect
    // included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf<IOException>(c.call), "Socket closed");
    }
}

TEST_F(SocketPair, CloseFromAnotherThreadEndsBlockedCalls) {
    struct Case {
        const char* name;
        // Milliseconds for setSoTimeout, where 0 means no limit. 5000 is far above the 1000 ms
        // allowed below, so a reader that merely timed out would fail the check.
        int timeout;
    } cases[] = {{"without time-out", 0}, {"with time-out", 5000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a new connection, because the round before closed the client. The old
        // server and sockets are replaced and released.
        SetUp();
        client->setSoTimeout(c.timeout);
        std::string message;
        std::atomic<bool> inside{false};
        std::thread reader([&] {
            // Set just before the read, so the main thread still sleeps for a moment to let the
            // call really block.
            inside = true;
            message = messageOf<SocketException>([&] {
                uint8_t b[8];
                client->getInputStream()->read(b, 0, 8);
            });
        });
        while (!inside) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Clock::time_point start = Clock::now();
        client->close();
        reader.join();
        EXPECT_LT(elapsedMs(start), 1000);
        // A call interrupted by close says "Socket was closed", while one started after the close
        // says "Socket closed".
        EXPECT_EQ(message, "Socket was closed");
    }

    // A blocked accept ends the same way.
    std::string message;
    std::thread acceptor([&] { message = messageOf<SocketException>([&] { server->accept(); }); });
    // There is no flag here to show that accept has been entered, so the pause alone lets it block
    // before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server->close();
    acceptor.join();
    EXPECT_EQ(message, "Socket was closed");
}

TEST_F(SocketPair, ConcurrentReadWriteAndClose) {
    // A reader, a writer and a closer on one socket: every call ends, none touches a
    // released descriptor (the sanitizer builds watch this).
    std::atomic<bool> stop{false};
    // Keeps the peer reading so that the writer goes on sending instead of stalling on full
    // buffers.
    std::thread drain([&] {
        uint8_t b[4096];
        try {
            while (!stop) peer->getInputStream()->read(b, 0, sizeof b);
        } catch (const Throwable&) {
        }
    });
    std::thread writer([&] {
        std::vector<uint8_t> chunk(8192, 1);
        try {
            // The endless loops have no exit but the exception raised once the client is closed,
            // so a close that failed to end a blocked call would hang the test.
            for (;;) client->getOutputStream()->write(chunk.data(), 0, static_cast<int32_t>(chunk.size()));
        } catch (const IOException&) {
        }
    });
    std::thread reader([&] {
        uint8_t b[16];
        try {
            for (;;) client->getInputStream()->read(b, 0, sizeof b);
        } catch (const IOException&) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The client goes first and ends the writer and reader. The drain thread is stopped after
    // that, since until then it feeds the race.
    client->close();
    writer.join();
    reader.join();
    stop = true;
    peer->close();
    drain.join();
}

TEST(Socket, PortRangeCheckedBeforeAnyDescriptor) {
    int before = openDescriptors();
    struct Case {
        int port;
        const char* message;
    } cases[] = {{65536, "port out range:65536"},
                 {-1, "port out range:-1"},
                 {0x7FFFFFFF, "port out range:2147483647"}};
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf<IllegalArgumentException>([&] { Socket s("127.0.0.1", c.port); }), c.message);
        // A refused port must leave no descriptor behind, even though the constructor never
        // completed and its destructor does not run.
        EXPECT_EQ(openDescriptors(), before);
    }
    // 65535 passes the check: whatever happens next is a connection result.
    EXPECT_EQ(messageOf<IllegalArgumentException>([&] {
                  // Something may or may not listen on this port, so an IOException is swallowed.
                  // Only an IllegalArgumentException would reach the outer check and fail it.
                  try {
                      Socket s("127.0.0.1", 65535);
                  } catch (const IOException&) {
                  }
              }),
              "(nothing thrown)");

    EXPECT_EQ(messageOf<IllegalArgumentException>([&] { ServerSocket s(70000, 5); }),
              "Port value out of range: 70000");
}

// Lets the kernel choose a port and closes the listener again, so a connection to that number is
// refused.
int unusedPort() {
    ServerSocket s(0, kLoopback4);
    int port = s.getLocalPort();
    s.close();
    return port;
}

TEST(Socket, RefusedConnection) {
    int port = unusedPort();
    int before = openDescriptors();
    EXPECT_EQ(messageOf<IOException>([&] { Socket s("127.0.0.1", port); }),
              "(ECONNREFUSED) Connection refused");
    // The object was never fully built, so the failing constructor itself has to give the
    // descriptor back.
    EXPECT_EQ(openDescriptors(), before);

    // The implementation is left closed.
    PlainSocketImpl impl;
    impl.create(kLoopback4, true);
    EXPECT_EQ(messageOf<IOException>([&] { impl.connect(kLoopback4, port); }),
              "(ECONNREFUSED) Connection refused");
    // A failed connect closes the descriptor, so create is needed before another try. The error
    // code stays readable afterwards.
    EXPECT_EQ(impl.getFileDescriptor(), -1);
    EXPECT_FALSE(impl.isConnected());
    EXPECT_EQ(impl.getLastError(), ECONNREFUSED);

    // The host-text form too.
    PlainSocketImpl byName;
    byName.create(kLoopback4, true);
    // Connecting by text goes through address lookup first, and must clean up in the same way.
    EXPECT_EQ(messageOf<IOException>([&] { byName.connect("127.0.0.1", port); }),
              "(ECONNREFUSED) Connection refused");
    EXPECT_EQ(byName.getFileDescriptor(), -1);
}

TEST(Socket, UnknownHost) {
    // The empty label between the dots makes the name invalid, so lookup fails. The message is the
    // host name itself, with no error text.
    EXPECT_EQ(messageOf<UnknownHostException>([] { Socket s("bad..name", 80); }), "bad..name");
    PlainSocketImpl impl;
    impl.create(kLoopback4, true);
    EXPECT_EQ(messageOf<UnknownHostException>([&] { impl.connect("bad..name", 80); }), "bad..name");
    // The descriptor made by create is released although no connection was even tried.
    EXPECT_EQ(impl.getFileDescriptor(), -1);
}

TEST(Socket, ConnectTimeIsBounded) {
    // A listener with a full accept queue drops further SYNs, so the next connect would
    // wait for the kernel's retransmissions (minutes) without a bound of its own.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
    // The smallest queue, so that a few connections nobody accepts are enough to fill it.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof sin;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<struct sockaddr*>(&sin), &len), 0);
    int port = ntohs(sin.sin_port);

    veltrane::TimeScale::set(0.02);  // 10 s becomes 200 ms
    // The successful sockets are kept open here, because their connections are what fills the
    // queue.
    std::vector<std::unique_ptr<Socket>> queued;
    std::string message;
    Clock::time_point start;
    // How many connections fit is up to the kernel, so up to four are tried and the loop ends at
    // the first failure. The clock restarts each time, so only the failing attempt is measured.
    for (int i = 0; i < 4 && message.empty(); ++i) {
        start = Clock::now();
        try {
            queued.push_back(std::make_unique<Socket>("127.0.0.1", port));
        } catch (const IOException& e) {
            message = e.getMessage();
        }
    }
    long long took = elapsedMs(start);
    // Restored before the checks, so that other tests get normal waits whatever the result here.
    veltrane::TimeScale::set(1.0);
    ::close(listener);
    EXPECT_EQ(message, "(ETIMEDOUT) Operation timed out");
    // Wide limits around the expected 200 ms: lower would mean failing without waiting, higher
    // that the bound was not applied.
    EXPECT_GE(took, 150);
    EXPECT_LT(took, 3000);
}

TEST(Socket, EveryLoopbackAddressOfLocalhostIsTried) {
    // Listen on one family's loopback only; "localhost" must still connect, whichever
    // order the resolver lists its addresses in.
    std::vector<ZV_InetAddress> addresses = ZV_InetAddress::getAllByName("localhost");
    for (const ZV_InetAddress& address : addresses) {
        SCOPED_TRACE(address.getHostAddress().getChars());
        ServerSocket server(0, address);
        server.setSoTimeout(5000);  // fail rather than hang should another listener answer
        Socket s("localhost", server.getLocalPort());
        std::unique_ptr<Socket> peer = server.accept();
        // Shows that the socket ended on the one address being listened on and reports that one,
        // not merely the first in the list.
        EXPECT_TRUE(s.getInetAddress().equals(address));
        s.getOutputStream()->write('z');
        EXPECT_EQ(peer->getInputStream()->read(), 'z');
    }
}

TEST(Socket, IPv6Loopback) {
    ZV_InetAddress loopback6(kLoopback6Bytes);
    std::unique_ptr<ServerSocket> server;
    // A machine without IPv6 cannot bind this address, and the test is then skipped rather than
    // failed.
    try {
        server = std::make_unique<ServerSocket>(0, loopback6);
    } catch (const IOException& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.getMessage();
    }
    Socket s("::1", server->getLocalPort());
    std::unique_ptr<Socket> peer = server->accept();
    EXPECT_STREQ(s.getInetAddress().getHostAddress().getChars(), "::1");
    EXPECT_STREQ(peer->getInetAddress().getHostAddress().getChars(), "::1");
    EXPECT_EQ(peer->getPort(), s.getLocalPort());
    const uint8_t data[3] = {1, 2, 3};
    s.getOutputStream()->write(data, 0, 3);
    // The three bytes may arrive in pieces, so the loop below adds each part at its own offset.
    uint8_t in[3] = {};
    int got = 0;
    while (got < 3) got += peer->getInputStream()->read(in, got, 3 - got);
    EXPECT_EQ(std::memcmp(in, data, 3), 0);
    // A 16-byte address does not fit into the int result, so -1 stands for it.
    EXPECT_EQ(s.getImpl()->getOption(SocketOptions::kBindAddress), -1);
}

TEST(Socket, AcceptTimesOut) {
    ServerSocket server(0, kLoopback4);
    server.setSoTimeout(100);
    EXPECT_EQ(server.getSoTimeout(), 100);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(messageOf<InterruptedIOException>([&] { server.accept(); }), "Accept timed out");
    EXPECT_GE(elapsedMs(start), 90);
    // Must still succeed after a timed-out accept, which leaves the listener open.
    server.setKeepAlive(true);
}

TEST(Socket, AddressInUse) {
    ServerSocket first(0, kLoopback4);
    // The first server is still listening, so binding the same address and port again has to fail.
    EXPECT_EQ(messageOf<IOException>([&] { ServerSocket second(first.getLocalPort(), kLoopback4); }),
              "(EADDRINUSE) Address in use");
}

TEST(Socket, DescriptorsAreReleasedWithoutClose) {
    int before = openDescriptors();
    {
        ServerSocket server(0, kLoopback4);
        Socket client("127.0.0.1", server.getLocalPort());
        std::unique_ptr<Socket> peer = server.accept();
        // Created but never connected or closed, so only its destructor can release the
        // descriptor.
        PlainSocketImpl loose;
        loose.create(kLoopback4, true);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST(Socket, DatagramVariantMakesADatagramSocket) {
    PlainSocketImpl impl;
    // The second argument chooses the type: false gives a datagram socket, true a stream.
    impl.create(kLoopback4, false);
    int type = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(::getsockopt(impl.getFileDescriptor(), SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_DGRAM);
    // create may be called again on the same object, which then holds a socket of the new type.
    impl.create(kLoopback4, true);
    ASSERT_EQ(::getsockopt(impl.getFileDescriptor(), SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_STREAM);
}

TEST(Socket, FactoriesAreSetOnce) {
    // Even a null factory uses up the one permitted call. The setting is static and lasts for the
    // whole process, so no other test in this program may set it.
    Socket::setSocketImplFactory(nullptr);
    EXPECT_EQ(messageOf<SocketException>([] { Socket::setSocketImplFactory(nullptr); }),
              "factory already defined");
    ServerSocket::setSocketFactory(nullptr);
    EXPECT_EQ(messageOf<SocketException>([] { ServerSocket::setSocketFactory(nullptr); }),
              "Factory already defined");
}

TEST(Socket, ArgumentChecks) {
    PlainSocketImpl impl;
    impl.create(kLoopback4, true);
    uint8_t b[1];
    // Offset and length are each checked for being negative, and the message names the operation
    // rather than the bad value.
    EXPECT_EQ(messageOf<ArrayIndexOutOfBoundsException>([&] { impl.read(b, 0, -1); }), "socketRead");
    EXPECT_EQ(messageOf<ArrayIndexOutOfBoundsException>([&] { impl.read(b, -1, 1); }), "socketRead");
    EXPECT_EQ(messageOf<NullPointerException>([&] { impl.write(nullptr, 0, 1); }), "socketWrite");
    EXPECT_EQ(messageOf<ArrayIndexOutOfBoundsException>([&] { impl.write(b, 0, -1); }), "socketWrite");
}

// One errno value with the class and message that throwSocketError should give, and the shorter
// wording expected from getErrorText.
struct ErrorCase {
    int code;
    const char* cls;
    const char* message;
    const char* shortText;
};

TEST(Socket, ErrorTable) {
    // Rows with "fallback text" are codes for which throwSocketError uses the caller's message.
    // ECONNABORTED is one of them although it has a short text of its own, while EPERM has neither
    // and its short text shows the number. Six different codes share "Option unsupported by
    // protocol" as their short text, so only the thrown message tells them apart.
    const ErrorCase cases[] = {
        {ENOTSOCK, "SocketException", "(ENOTSOCK) Descriptor not a socket", "Descriptor not a socket"},
        {EPROTOTYPE, "SocketException", "(EPROTOTYPE) Invalid protocol type", "Invalid protocol type"},
        {ENOPROTOOPT, "SocketException", "(ENOPROTOOPT) Bad protocol option",
         "Option unsupported by protocol"},
        {EPROTONOSUPPORT, "SocketException", "(EPROTONOSUPPORT) Protocol not supported",
         "Option unsupported by protocol"},
        {ESOCKTNOSUPPORT, "SocketException", "(ESOCKTNOSUPPORT) Socket type not supported",
         "Option unsupported by protocol"},
        {EOPNOTSUPP, "SocketException", "(EOPNOTSUPP) Operation not supported on socket",
         "Option unsupported by protocol"},
        {EPFNOSUPPORT, "SocketException", "(EPFNOSUPPORT) Protocol family not supported",
         "Option unsupported by protocol"},
        {EAFNOSUPPORT, "SocketException", "(EAFNOSUPPORT) Address family not supported by protocol family",
         "Option unsupported by protocol"},
        {EADDRINUSE, "BindException", "(EADDRINUSE) Address in use", "Address in use"},
        {EADDRNOTAVAIL, "BindException", "(EADDRNOTAVAIL) Cannot assign requested address",
         "Cannot assign requested address"},
        {ECONNABORTED, "SocketException", "fallback text", "Connection aborted"},
        {ECONNRESET, "SocketException", "(ECONNRESET) Connection reset by peer", "Connection reset by peer"},
        {EISCONN, "SocketException", "(EISCONN) Already connected", "Already connected"},
        {ENOTCONN, "SocketException", "(ENOTCONN) Not connected", "Not connected"},
        {ESHUTDOWN, "SocketException", "(ESHUTDOWN) Connection shutdown", "Connection shutdown"},
        {ETIMEDOUT, "NoRouteToHostException", "(ETIMEDOUT) Operation timed out", "Operation timed out"},
        {ECONNREFUSED, "ConnectException", "(ECONNREFUSED) Connection refused", "Connection refused"},
        {EHOSTDOWN, "SocketException", "(EHOSTDOWN) Host down", "Host down"},
        {EHOSTUNREACH, "NoRouteToHostException", "(EHOSTUNREACH) Host unreachable", "Host unreachable"},
        {EPERM, "SocketException", "fallback text", "Socket error occurred (1)"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        // Stays empty if nothing is thrown, which fails the class check below.
        std::string cls, message;
        try {
            // The handlers go from the specific classes to SocketException, since a handler for a
            // base class placed first would catch its subclasses too.
            PlainSocketImpl::throwSocketError(c.code, "fallback text");
        } catch (const BindException& e) {
            cls = "BindException", message = e.getMessage();
        } catch (const ConnectException& e) {
            cls = "ConnectException", message = e.getMessage();
        } catch (const NoRouteToHostException& e) {
            cls = "NoRouteToHostException", message = e.getMessage();
        } catch (const SocketException& e) {
            cls = "SocketException", message = e.getMessage();
        }
        EXPECT_EQ(cls, c.cls);
        EXPECT_EQ(message, c.message);
        char text[64];
        EXPECT_STREQ(PlainSocketImpl::getErrorText(c.code, text, sizeof text), c.shortText);
    }
    char small[5];
    // Five bytes hold four characters and the terminating zero, so a long text is cut instead of
    // overrunning the buffer.
    EXPECT_STREQ(PlainSocketImpl::getErrorText(ECONNREFUSED, small, sizeof small), "Conn");
    // With neither a known code nor a caller's text, a fixed message is used.
    EXPECT_EQ(messageOf<SocketException>([] { PlainSocketImpl::throwSocketError(EPERM, nullptr); }),
              "Socket error occurred");

    PlainSocketImpl impl;
    // RaiseSocketException prints before it throws. Output is captured from here until
    // GetCapturedStdout, and 111 is the value of ECONNREFUSED on Linux.
    testing::internal::CaptureStdout();
    EXPECT_EQ(messageOf<ConnectException>([&] { impl.RaiseSocketException(ECONNREFUSED); }),
              "(ECONNREFUSED) Connection refused");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "PlainSocketImpl::RaiseSocketException() error = 111\n"
              "PlainSocketImpl::RaiseSocketException() ECONNREFUSED\n");
    // The code is also stored in the object, which the static throwSocketError cannot do.
    EXPECT_EQ(impl.getLastError(), ECONNREFUSED);
}

}  // namespace
