/*
 * Checks the TLS endpoint that sits on a component connection's socket, from its failure texts up
 * to real traffic over loopback. Framework starts the state shared by the whole program. TlsPair
 * connects a client connection to a local listener, does the handshake against a plain OpenSSL
 * host and gives the client's SSL object to an SSLEndpoint, whose streams the tests then use
 * against raw OpenSSL calls. A test has to check ready() before it uses the pair, because a failed
 * handshake does not throw.
 */
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CertFixtures.h"
#include "InputStream.h"
#include "OutputStream.h"
#include "PlainSocketImpl.h"
#include "SSLEndpoint.h"
#include "SSLInputStream.h"
#include "SSLLib.h"
#include "ServerSocket.h"
#include "Socket.h"
#include "Throwable.h"
#include "ZV_InetAddress.h"

namespace {

using veltrane::SSLEndpoint;
using veltrane::SSLInputStream;
using veltrane::SSLLib;
using zvtest::CertFixtures;

// The framework and the TLS library for the whole program.
class Framework : public ::testing::Environment {
public:
    // Runs once, before the first test. SIGPIPE is ignored because a write to a socket whose peer
    // has gone would otherwise end the whole program instead of returning an error, and some tests
    // close one end on purpose.
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        CertFixtures::instance().trustTestCA();
        // The component server's start-up brings the connection layer and the TLS library up.
        ASSERT_TRUE(CS_ComponentServer::startup(0, 0));
        // get() throws while the library is not started, so this call checks that the start-up
        // above has started it.
        SSLLib::get();
    }
    void TearDown() override { CS_ComponentServer::shutdown(); }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// from here on and deletes it, so this pointer must not be deleted.
const ::testing::Environment* const g_framework = ::testing::AddGlobalTestEnvironment(new Framework);

// A null message becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string messageOf(const Throwable& e) { return e.getMessage() != nullptr ? e.getMessage() : ""; }

// A client connection's socket with a TLS handshake done over loopback, the host
// side as a plain OpenSSL connection on the accepted socket.
class TlsPair {
public:
    TlsPair() {
        const CertFixtures& certs = CertFixtures::instance();
        // Port 0 lets the system choose a free port, which connect() below takes from
        // getLocalPort(). Parallel runs therefore do not collide.
        listener = std::make_unique<ServerSocket>(0, 1, ZV_InetAddress::getAllByName("127.0.0.1").at(0));
        connection = CS_Connection::create();
        // This can finish before accept() is called, because the kernel completes the TCP
        // handshake against the listener's backlog. The TCP part therefore needs no second thread.
        connection->connect(L"127.0.0.1", listener->getLocalPort(), 0x2200u);
        host = listener->accept();
        host->setTcpNoDelay(true);

        hostContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(hostContext, certs.host().certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(hostContext, certs.host().keyFile.c_str(), SSL_FILETYPE_PEM);
        hostSsl = SSL_new(hostContext);
        // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, and closing it
        // stays with the host Socket.
        SSL_set_fd(hostSsl, host->getImpl()->getFileDescriptor());

        clientContext = SSL_CTX_new(TLS_client_method());
        clientSsl = SSL_new(clientContext);
        PlainSocketImpl* socket = SSLEndpoint::plainSocketOf(connection.get());
        EXPECT_NE(socket, nullptr);
        // Leaves endpoint empty, so ready() is false and the test stops there. The destructor can
        // still free such a half-built pair.
        if (socket == nullptr) return;
        EXPECT_TRUE(SSLEndpoint::attachSocket(clientSsl, socket->getFileDescriptor()));
        // Each side of the handshake blocks until the other answers, so accept and connect cannot
        // share a thread. Both results are final after the join.
        std::thread accepting([this] { hostAccepted = SSL_accept(hostSsl) == 1; });
        clientConnected = SSL_connect(clientSsl) == 1;
        accepting.join();
        endpoint = std::make_unique<SSLEndpoint>(connection.get(), clientSsl);
    }
    // The endpoint was built on raw pointers to the connection and to clientSsl, so it has to go
    // before either of them. It does not own clientSsl, which is freed here. A context may be
    // released after its SSL object because OpenSSL counts the references.
    ~TlsPair() {
        endpoint.reset();
        CS_Connection::destroy(connection, true);
        connection = nullptr;
        SSL_free(clientSsl);
        SSL_CTX_free(clientContext);
        if (host) host->close();
        SSL_free(hostSsl);
        SSL_CTX_free(hostContext);
    }
    bool ready() const { return hostAccepted && clientConnected && endpoint; }

    void hostWrite(const std::vector<uint8_t>& bytes) {
        // ASSERT_EQ returns only from this helper, so the calling test goes on after a failure.
        // The tests call it before the client reads, on the same thread, so the bytes must fit
        // into the socket buffers or the call would block.
        ASSERT_EQ(SSL_write(hostSsl, bytes.data(), static_cast<int>(bytes.size())),
                  static_cast<int>(bytes.size()));
    }

    std::unique_ptr<ServerSocket> listener;
    CS_RCPtr<CS_Connection*> connection;
    std::unique_ptr<Socket> host;
    SSL_CTX* hostContext = nullptr;
    SSL* hostSsl = nullptr;
    SSL_CTX* clientContext = nullptr;
    SSL* clientSsl = nullptr;
    std::atomic<bool> hostAccepted{false};
    bool clientConnected = false;
    std::unique_ptr<SSLEndpoint> endpoint;
};

// --- the library ------------------------------------------------------------

TEST(SSLLib, GetBeforeStartupFailsAndStartupIsOnce) {
    // The library is shared by the whole program, so after this shutdown the startup() below has
    // to bring it back for the tests that follow.
    SSLLib::shutdown();
    try {
        SSLLib::get();
        // FAIL() records the failure and returns from the test. It does not throw, so the catch
        // below cannot swallow it.
        FAIL() << "no instance expected";
    } catch (const CS_Exception& e) {
        EXPECT_EQ(e.getId(), SSLLib::kErrorNotStarted);
    }
    SSLLib::startup();
    SSLLib* first = SSLLib::get();
    // Starting again must keep the existing instance, which the equal pointers show.
    SSLLib::startup();
    EXPECT_EQ(SSLLib::get(), first);
    EXPECT_GE(first->getErrorIndex(), 0);
}

TEST(SSLLib, HostFilesAndLockIndex) {
    SSLLib::setCertificateFile(UTL_String("/tmp/host.pem"));
    SSLLib::setPrivateKeyFile(UTL_String("/tmp/host.key"));
    EXPECT_STREQ(SSLLib::get()->getCertificateFile().getChars(), "/tmp/host.pem");
    EXPECT_STREQ(SSLLib::get()->getPrivateKeyFile().getChars(), "/tmp/host.key");
    // CRYPTO_LOCK in the mode takes the lock and a mode without it releases the lock, so these two
    // calls have to stay paired. The loop then tries the neighbours of index 0 on both sides, -1
    // and 1, which are refused.
    SSLLib::lockingCallback(CRYPTO_LOCK, 0);
    SSLLib::lockingCallback(0, 0);
    for (int index : {-1, 1}) {
        try {
            SSLLib::lockingCallback(CRYPTO_LOCK, index);
            FAIL() << "index " << index;
        } catch (const CS_Exception& e) {
            EXPECT_EQ(e.getId(), SSLLib::kErrorBadLockIndex);
        }
    }
}

// --- the endpoint's texts ----------------------------------------------------

struct TextCase {
    // The code that SSL_get_error reports, paired with the return value of the read or write. The
    // text can depend on both.
    int error;
    int result;
    const char* read;
    const char* write;
};

TEST(SSLEndpoint, FailureTexts) {
    // SSL_ERROR_ZERO_RETURN shows why the result is needed: with 0 it reads as a shutdown, with -1
    // as an ordinary failure. A code without a name of its own is printed as its number, as with
    // SSL_ERROR_WANT_X509_LOOKUP, which is 4.
    const TextCase cases[] = {
        {SSL_ERROR_SSL, -1, "SSL read failed (Error: SSL_ERROR_SSL)",
         "SSL write failed (Error: SSL_ERROR_SSL)"},
        {SSL_ERROR_WANT_READ, -1, "Read operation was not completed (SSL_ERROR_WANT_READ)",
         "Write operation was not completed (SSL_ERROR_WANT_READ)"},
        {SSL_ERROR_WANT_WRITE, -1, "Read operation was not completed (SSL_ERROR_WANT_WRITE)",
         "Write operation was not completed (SSL_ERROR_WANT_WRITE)"},
        {SSL_ERROR_SYSCALL, -1, "SSL read failed (Error: SSL_ERROR_SYSCALL)",
         "SSL write failed (Error: SSL_ERROR_SYSCALL)"},
        {SSL_ERROR_ZERO_RETURN, 0, "SSL received shutdown", "SSL write received shutdown"},
        {SSL_ERROR_ZERO_RETURN, -1, "SSL read failed (Error: SSL_ERROR_ZERO_RETURN)",
         "SSL write failed (Error: SSL_ERROR_ZERO_RETURN)"},
        {SSL_ERROR_WANT_X509_LOOKUP, -1, "SSL read failed (Error: 4)", "SSL write failed (Error: 4)"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(SSLEndpoint::readFailureText(c.error, c.result), c.read) << c.error;
        EXPECT_EQ(SSLEndpoint::writeFailureText(c.error, c.result), c.write) << c.error;
    }
}

TEST(SSLEndpoint, AvailableWithoutConnectionOrSocket) {
    // Neither endpoint here has an SSL object, so available() must check the connection and then
    // its socket before it touches SSL. The space at the end belongs to both expected texts.
    SSLEndpoint orphan(nullptr, nullptr);
    try {
        orphan.available();
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(messageOf(e), "Null connection in SSL_Transport::available ");
    }
    CS_RCPtr<CS_Connection*> unconnected = CS_Connection::create();
    SSLEndpoint withoutSocket(unconnected.get(), nullptr);
    try {
        withoutSocket.available();
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(messageOf(e), "Null socket in SSL_Transport::available ");
    }
    CS_Connection::destroy(unconnected, true);
}

// --- over a real TLS connection ----------------------------------------------

TEST(SSLEndpoint, ReadsWritesAndCountsPending) {
    TlsPair pair;
    ASSERT_TRUE(pair.ready());
    std::vector<uint8_t> sent(100);
    // Each byte equals its position, so a wrong offset shows in the value: after ten bytes are
    // read, the next single read must give 10.
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
    pair.hostWrite(sent);
    InputStream* in = pair.endpoint->getInputStream();
    uint8_t first[10];
    ASSERT_EQ(in->read(first, 0, 10), 10);
    EXPECT_EQ(std::memcmp(first, sent.data(), 10), 0);
    // The first read decrypted the whole 100-byte record, so the other 90 bytes already lie in
    // OpenSSL's buffer and can be counted without touching the socket.
    EXPECT_EQ(in->available(), 90);
    EXPECT_EQ(in->read(), 10);
    EXPECT_EQ(in->read(first, 0), 0);  // asking for nothing is not the end

    // Small writes are gathered until the flush and travel in one record.
    const uint8_t reply[] = {0xDE, 0xAD, 0xBE, 0xEF};
    OutputStream* out = pair.endpoint->getOutputStream();
    out->write(reply, 0, 4);
    out->write(0x7F);
    out->flush();
    uint8_t got[8];
    // One SSL_read returns data from one record at most, so five bytes at once prove that both
    // writes were gathered.
    ASSERT_EQ(SSL_read(pair.hostSsl, got, sizeof got), 5);
    EXPECT_EQ(std::memcmp(got, "\xDE\xAD\xBE\xEF\x7F", 5), 0);
    // A write of more than a record goes out in full records, the rest on flush.
    std::vector<uint8_t> large(40000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i % 253);
    // 40000 bytes make two full records of 16384 and a rest of 7232, which leaves with the flush.
    // The pattern repeats every 253 bytes, which does not divide 16384, so swapped records would
    // not compare equal.
    out->write(large.data(), 0, static_cast<int32_t>(large.size()));
    out->flush();
    std::vector<uint8_t> back(large.size());
    size_t have = 0;
    // A single call cannot return everything, since a TLS record carries at most 16384 bytes of
    // plaintext.
    while (have < back.size()) {
        int n = SSL_read(pair.hostSsl, back.data() + have, static_cast<int>(back.size() - have));
        ASSERT_GT(n, 0);
        EXPECT_LE(n, 16384);
        have += static_cast<size_t>(n);
    }
    EXPECT_EQ(back, large);

    try {
        // The negative offset must be refused before OpenSSL is given an address that lies ahead
        // of the buffer.
        in->read(first, -1, 2);
        FAIL();
    } catch (const ArrayIndexOutOfBoundsException& e) {
        EXPECT_EQ(messageOf(e), "SSL read");
    }
}

TEST(SSLEndpoint, SkipReadsInPiecesOf1024) {
    TlsPair pair;
    ASSERT_TRUE(pair.ready());
    // 3000 filler bytes and one marker. 3000 is two pieces of 1024 and one of 952, so the last
    // piece has to be cut short. Skipping too little would read 0x11 next, and skipping one too
    // many would leave the read waiting for data.
    std::vector<uint8_t> sent(3001, 0x11);
    sent[3000] = 0x99;
    pair.hostWrite(sent);
    InputStream* in = pair.endpoint->getInputStream();
    EXPECT_EQ(in->skip(0), 0);
    EXPECT_EQ(in->skip(3000), 3000);
    EXPECT_EQ(in->read(), 0x99);
}

TEST(SSLEndpoint, CloseNotifyEndsTheStream) {
    TlsPair pair;
    ASSERT_TRUE(pair.ready());
    // SSL_shutdown gives 0 when its own close_notify is sent and the peer's has not come yet, so 0
    // is a success here.
    ASSERT_GE(SSL_shutdown(pair.hostSsl), 0);
    InputStream* in = pair.endpoint->getInputStream();
    uint8_t buffer[16];
    try {
        // The order of the three reads matters. The first one meets the close_notify and reports
        // it as text; after that the stream is at its end, and the buffer form throws a
        // CS_Exception while the single-byte form throws an IOException.
        in->read(buffer, 0, 16);
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(messageOf(e), "SSL received shutdown");
    }
    try {
        in->read(buffer, 0, 16);
        FAIL();
    } catch (const CS_Exception& e) {
        EXPECT_EQ(e.getId(), SSLInputStream::kErrorEndOfStream);
    }
    try {
        in->read();
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(messageOf(e), "End of File");
    }
}

TEST(SSLEndpoint, PeerFailuresGiveTheirTexts) {
    {
        // The host's socket closes without a close_notify.
        TlsPair pair;
        ASSERT_TRUE(pair.ready());
        // Closes the descriptor underneath hostSsl, so the client sees the transport end without
        // the orderly goodbye of the previous test. That has to count as a failure and not as a
        // shutdown.
        pair.host->close();
        uint8_t buffer[4];
        try {
            pair.endpoint->read(buffer, 0, 4);
            FAIL();
        } catch (const IOException& e) {
            EXPECT_EQ(messageOf(e), "SSL read failed (Error: SSL_ERROR_SSL)");
        }
    }
    {
        // Bytes that are no TLS record.
        TlsPair pair;
        ASSERT_TRUE(pair.ready());
        // Written through the raw socket, past hostSsl, so it arrives unencrypted. Its first byte,
        // the letter t, is no record type that TLS knows.
        const uint8_t junk[] = "this is not a TLS record at all";
        pair.host->getOutputStream()->write(junk, 0, sizeof junk);
        uint8_t buffer[4];
        try {
            pair.endpoint->read(buffer, 0, 4);
            FAIL();
        } catch (const IOException& e) {
            EXPECT_EQ(messageOf(e), "SSL read failed (Error: SSL_ERROR_SSL)");
        }
    }
}

TEST(SSLEndpoint, OverlappedOutputIsRefused) {
    TlsPair pair;
    ASSERT_TRUE(pair.ready());
    // This option on the client's socket is the only difference from an ordinary write, and it
    // makes the endpoint refuse even a single byte.
    SSLEndpoint::socketOf(pair.connection.get())->getImpl()->setOption(0x2000, 1);
    const uint8_t byte = 1;
    try {
        pair.endpoint->write(&byte, 0, 1);
        FAIL();
    } catch (const IOException& e) {
        EXPECT_EQ(messageOf(e), "Overlapped output is not supported on SSL connections.");
    }
}

// The reader thread and a writer use one connection object at the same time; a
// close from a third thread ends both.
TEST(SSLEndpoint, ConcurrentReadAndWriteThenClose) {
    TlsPair pair;
    ASSERT_TRUE(pair.ready());
    constexpr int kChunks = 200;
    constexpr int kChunk = 4096;
    // The host echoes what it reads.
    std::thread echo([&] {
        std::vector<uint8_t> buffer(kChunk);
        // Ends only when the client's side is gone or a write fails, so the connection has to be
        // closed before echo can be joined. The join must also come before the pair frees hostSsl.
        for (;;) {
            int n = SSL_read(pair.hostSsl, buffer.data(), kChunk);
            if (n <= 0) break;
            if (SSL_write(pair.hostSsl, buffer.data(), n) != n) break;
        }
    });
    std::atomic<int64_t> received{0};
    std::atomic<bool> mismatch{false};
    // The reader has to run beside the writer. 200 chunks of 4096 are 819200 bytes, and if nobody
    // took the echo, the socket buffers could fill until the host stopped reading and the writer
    // blocked as well.
    std::thread reader([&] {
        std::vector<uint8_t> buffer(kChunk);
        InputStream* in = pair.endpoint->getInputStream();
        int64_t offset = 0;
        // An exception that left the thread function would end the program. Caught here, it leaves
        // received too small, and the count check after the join fails instead.
        try {
            while (offset < int64_t{kChunks} * kChunk) {
                int n = in->read(buffer.data(), 0, kChunk);
                // The expected value follows from the position in the stream, not in the chunk,
                // because a read may return fewer bytes than asked for.
                for (int i = 0; i < n; ++i)
                    if (buffer[i] != static_cast<uint8_t>((offset + i) % 251)) mismatch = true;
                offset += n;
                received = offset;
            }
        } catch (...) {
        }
    });
    std::vector<uint8_t> chunk(kChunk);
    // OpenSSL does not allow two threads inside one SSL object at the same time, so reader and
    // writer depend on the endpoint to keep their calls apart.
    OutputStream* out = pair.endpoint->getOutputStream();
    for (int c = 0; c < kChunks; ++c) {
        // 4096 is no multiple of 251, so each chunk starts at another point of the pattern: chunk
        // 0 with 0, chunk 1 with 4096 % 251 = 80. A lost or doubled chunk therefore shows.
        for (int i = 0; i < kChunk; ++i) chunk[i] = static_cast<uint8_t>((int64_t{c} * kChunk + i) % 251);
        out->write(chunk.data(), 0, kChunk);
    }
    out->flush();
    reader.join();
    EXPECT_EQ(received.load(), int64_t{kChunks} * kChunk);
    EXPECT_FALSE(mismatch.load());

    // A reader blocked for data and the close from another thread.
    std::atomic<bool> failed{false};
    // All echoed bytes have been read by now and nothing more is written, so this read can end
    // only through the close.
    std::thread blocked([&] {
        uint8_t byte;
        try {
            pair.endpoint->read(&byte, 0, 1);
        } catch (const IOException&) {
            failed = true;
        }
    });
    // Gives the thread time to get into the read, so that the close meets a blocked reader. If the
    // close did not wake it, the join would hang.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.connection->close();
    blocked.join();
    EXPECT_TRUE(failed.load());
    // The client's end is gone, so the host's echo ends too.
    echo.join();
}

}  // namespace
