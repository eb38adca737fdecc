// Bulk throughput of a TLS connection (the host's AES class) through the whole
// stack: 16 KiB byte-array requests from the client's component to its host half
// over the connection channel with packet framing, the TLS streams and loopback
// TCP, ended by one synchronous request. Against a raw OpenSSL SSL_write /
// SSL_read loop moving the same bytes in the same pieces over loopback with the
// same cipher, ended by a one-byte answer. To tell the TLS layer's share from
// the rest of the stack's: the same requests over plain TCP, and the raw loop
// with the client's side written through the TLS endpoint's stream alone.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CertFixtures.h"
#include "ConnectionTestScope.h"
#include "OutputStream.h"
#include "PlainSocketImpl.h"
#include "ProtocolHandler.h"
#include "SSLEndpoint.h"
#include "SSLLib.h"
#include "ScriptedComponent.h"
#include "ServerSocket.h"
#include "Socket.h"
#include "TQPClientNegotiator.h"
#include "TQPoverSSLClient.h"
#include "TestHost.h"
#include "ZV_InetAddress.h"

namespace {

constexpr int32_t kPairId = 0x10000101;
constexpr CS_RequestId kBulk = 8;
constexpr CS_RequestId kSync = 9;
constexpr int32_t kPiece = 16 * 1024;
constexpr int kPieces = 512;  // 8 MiB a round
constexpr uint32_t kWaitMs = 60000;

void prepare() {
    static bool done = [] {
        ::signal(SIGPIPE, SIG_IGN);
        zvtest::CertFixtures::instance().trustTestCA();
        return true;
    }();
    (void)done;
}

struct Stack {
    zvtest::ConnectionTestScope scope{1.0};
    zvtest::TestHost host;
    CS_RCPtr<CS_Connection*> client;
    std::shared_ptr<zvtest::HostSession> session;
    CS_RCPtr<zvtest::ScriptedComponent*> mine;
    std::vector<uint8_t> piece = std::vector<uint8_t>(kPiece, 0x5A);
    std::vector<uint8_t> received = std::vector<uint8_t>(kPiece);
    int64_t hostBytes = 0;
    std::string cipher;

    explicit Stack(uint32_t hostWord) {
        prepare();
        const zvtest::CertFixtures& certs = zvtest::CertFixtures::instance();
        veltrane::SSLLib::setCertificateFile(UTL_String(certs.host().certFile.c_str()));
        veltrane::SSLLib::setPrivateKeyFile(UTL_String(certs.host().keyFile.c_str()));
        host.setHello(zvtest::HostHello::negotiate(hostWord));
        client = CS_Connection::create();
        client->connect(
            L"localhost", host.port(),
            CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(0x3A00, nullptr)));
        session = host.waitForSession(kWaitMs);
        session->waitReady(kWaitMs);
        CS_RCPtr<zvtest::ScriptedComponent*> peer = session->addComponent(kPairId);
        peer->onRequest(kBulk, [this](CS_InRequest& request) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            int32_t count = channel->readInt();
            channel->readFully(received.data(), 0, count);
            hostBytes += count;
            request.end();
        });
        peer->onRequest(kSync, [](CS_InRequest& request) {
            request.end();
            CS_OutRequest reply(request);
            reply.flush();
            reply.end();
        });
        mine = zvtest::ScriptedComponent::attach(CS_RCPtr<CS_Component*>(client), kPairId);
        CS_RCPtr<veltrane::ProtocolHandler*> handler = client->getProtocolHandler();
        if (auto* tls = dynamic_cast<veltrane::TQPoverSSLClient*>(handler.get()))
            cipher = SSL_get_cipher_name(tls->getSSL());
    }
    ~Stack() {
        CS_Connection::destroy(client, true);
        session->waitClosed(kWaitMs);
        for (int i = 0; i < 2000 && client->hasRunningReader(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        session->close();
    }

    void round() {
        for (int i = 0; i < kPieces; ++i) {
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(mine), kBulk);
            CS_RCPtr<CS_Channel*> channel = out.getChannel();
            channel->writeInt(kPiece);
            channel->write(piece.data(), kPiece);
            out.flush();
            out.end();
        }
        CS_OutRequest sync(CS_RCPtr<CS_ComponentNode*>(mine), kSync);
        CS_InRequest reply(sync);
        sync.waitForReply(reply, kWaitMs);
        reply.end();
        sync.end();
    }
};

void BM_TlsThroughTheStack(benchmark::State& state) {
    Stack stack(0x1880);
    if (stack.cipher.empty()) {
        state.SkipWithError("no TLS connection");
        return;
    }
    for (auto _ : state) stack.round();
    state.SetBytesProcessed(state.iterations() * int64_t{kPieces} * kPiece);
    state.SetLabel(stack.cipher);
    if (stack.hostBytes != int64_t{state.iterations()} * kPieces * kPiece) state.SkipWithError("bytes lost");
}
BENCHMARK(BM_TlsThroughTheStack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTcpThroughTheStack(benchmark::State& state) {
    Stack stack(0x2000);
    for (auto _ : state) stack.round();
    state.SetBytesProcessed(state.iterations() * int64_t{kPieces} * kPiece);
    if (stack.hostBytes != int64_t{state.iterations()} * kPieces * kPiece) state.SkipWithError("bytes lost");
}
BENCHMARK(BM_PlainTcpThroughTheStack)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two OpenSSL connection objects over loopback TCP, set up as the host half and
// the client set theirs up.
struct Raw {
    std::unique_ptr<ServerSocket> listener;
    std::unique_ptr<Socket> clientSocket;
    CS_RCPtr<CS_Connection*> connection;  // the client's socket when an endpoint writes
    std::unique_ptr<veltrane::SSLEndpoint> endpoint;
    std::unique_ptr<zvtest::ConnectionTestScope> scope;
    std::unique_ptr<Socket> hostSocket;
    SSL_CTX* hostContext = nullptr;
    SSL_CTX* clientContext = nullptr;
    SSL* host = nullptr;
    SSL* client = nullptr;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable wake;
    int rounds = 0;
    bool stopping = false;
    std::string cipher;
    // Each piece with the bytes the stack's framing adds to a request of it.
    bool withFraming = false;

    explicit Raw(bool throughEndpoint, bool framing = false) : withFraming(framing) {
        prepare();
        const zvtest::CertFixtures& certs = zvtest::CertFixtures::instance();
        listener = std::make_unique<ServerSocket>(0, 1, ZV_InetAddress::getAllByName("127.0.0.1").at(0));
        int clientFd = -1;
        if (throughEndpoint) {
            scope = std::make_unique<zvtest::ConnectionTestScope>(1.0);
            connection = CS_Connection::create();
            connection->connect(L"127.0.0.1", listener->getLocalPort(), 0x2200u);
            clientFd = connection->getSocketDescriptor();
        } else {
            clientSocket = std::make_unique<Socket>("127.0.0.1", listener->getLocalPort());
            clientSocket->setTcpNoDelay(true);
            clientFd = clientSocket->getImpl()->getFileDescriptor();
        }
        hostSocket = listener->accept();
        hostContext = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_cipher_list(hostContext, "AES+HIGH:@STRENGTH");
        SSL_CTX_use_certificate_chain_file(hostContext, certs.host().certFile.c_str());
        SSL_CTX_use_PrivateKey_file(hostContext, certs.host().keyFile.c_str(), SSL_FILETYPE_PEM);
        clientContext = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_default_verify_paths(clientContext);
        host = SSL_new(hostContext);
        SSL_set_fd(host, hostSocket->getImpl()->getFileDescriptor());
        client = SSL_new(clientContext);
        if (throughEndpoint) {
            veltrane::SSLEndpoint::attachSocket(client, clientFd);
        } else {
            SSL_set_fd(client, clientFd);
        }
        std::thread accepting([this] { SSL_accept(host); });
        SSL_connect(client);
        accepting.join();
        cipher = SSL_get_cipher_name(client);
        if (throughEndpoint) endpoint = std::make_unique<veltrane::SSLEndpoint>(connection.get(), client);
        reader = std::thread([this] { readRounds(); });
    }
    ~Raw() {
        {
            std::lock_guard<std::mutex> guard(mutex);
            stopping = true;
        }
        wake.notify_all();
        reader.join();
        endpoint.reset();
        if (connection) CS_Connection::destroy(connection, true);
        connection = nullptr;
        SSL_free(client);
        SSL_free(host);
        SSL_CTX_free(clientContext);
        SSL_CTX_free(hostContext);
        if (clientSocket) clientSocket->close();
        hostSocket->close();
    }

    // The host reads each round's bytes and answers one byte.
    void readRounds() {
        std::vector<uint8_t> buffer(kPiece);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return rounds > 0 || stopping; });
                if (stopping) return;
                --rounds;
            }
            int64_t left = roundBytes();
            while (left > 0) {
                int n = SSL_read(host, buffer.data(), kPiece);
                if (n <= 0) return;
                left -= n;
            }
            const uint8_t ack = 1;
            SSL_write(host, &ack, 1);
        }
    }

    // The request header, its count and five packet headers: 46 bytes past a
    // record, so a flushed request takes two records where a bare piece takes one.
    static constexpr int32_t kFramed = kPiece + 46;
    int64_t roundBytes() const { return int64_t{kPieces} * (withFraming ? kFramed : kPiece); }

    void round(const std::vector<uint8_t>& piece) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++rounds;
        }
        wake.notify_all();
        uint8_t ack = 0;
        if (endpoint) {
            OutputStream* out = endpoint->getOutputStream();
            for (int i = 0; i < kPieces; ++i) out->write(piece.data(), 0, kPiece);
            out->flush();
            endpoint->getInputStream()->read(&ack, 0, 1);
            return;
        }
        const int32_t size = withFraming ? kFramed : kPiece;
        for (int i = 0; i < kPieces; ++i) SSL_write(client, piece.data(), size);
        SSL_read(client, &ack, 1);
    }
};

void BM_RawOpenSSLLoop(benchmark::State& state) {
    Raw raw(false);
    std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) raw.round(piece);
    state.SetBytesProcessed(state.iterations() * int64_t{kPieces} * kPiece);
    state.SetLabel(raw.cipher);
}
BENCHMARK(BM_RawOpenSSLLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raw loop with each piece as long as the stack's framed request of it: the
// records the stack is held to, since each request leaves at its flush.
void BM_RawOpenSSLLoopWithFraming(benchmark::State& state) {
    Raw raw(false, true);
    std::vector<uint8_t> piece(Raw::kFramed, 0x5A);
    for (auto _ : state) raw.round(piece);
    state.SetBytesProcessed(state.iterations() * int64_t{kPieces} * kPiece);
    state.SetLabel(raw.cipher);
}
BENCHMARK(BM_RawOpenSSLLoopWithFraming)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TlsEndpointStreams(benchmark::State& state) {
    Raw raw(true);
    std::vector<uint8_t> piece(kPiece, 0x5A);
    for (auto _ : state) raw.round(piece);
    state.SetBytesProcessed(state.iterations() * int64_t{kPieces} * kPiece);
    state.SetLabel(raw.cipher);
}
BENCHMARK(BM_TlsEndpointStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
