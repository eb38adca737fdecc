// Both sides of a connection's set-up over a real loopback socket, fed what the
// other side may send. The first input byte chooses: bit 0 clear, the client
// (CS_Connection::connect with the negotiator: the hello, the transport, the
// key exchange and the connection start, TQPClient's two halves) reads the rest
// as the host's bytes, and once started its reader thread reads the requests
// that follow (the connection's own among them); bit 0 set, the acceptor (CS_Connection::accept with the
// host's negotiator: TQPServerNegotiator, the host's key exchange and
// TQPServer) reads them as the client's. Bits 1-2 choose the offered or the
// host's option word. The bytes end with the other side's close, so every read
// ends at once; nothing may crash, hang or allocate beyond what they justify.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "CS_Connection.h"
#include "CS_Exception.h"
#include "ConnectionTestScope.h"
#include "OutputStream.h"
#include "ServerSocket.h"
#include "Socket.h"
#include "SocketImpl.h"
#include "TQPClientNegotiator.h"
#include "TQPServerNegotiator.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "VeltraneException.h"
#include "ZV_InetAddress.h"

namespace {

constexpr uint32_t kOffers[] = {0x3A01, 0x3A00, 0x2A01, 0x1A00};
constexpr uint32_t kHostWords[] = {0x2000, 0x2010, 0x2801, 0x1880};

// The host's negotiator for a client that counts as remote (every transport).
class RemoteClients : public veltrane::TQPServerNegotiator {
public:
    explicit RemoteClients(uint32_t word) : TQPServerNegotiator(word) {}

protected:
    bool isLocalClient(CS_Connection&) override { return false; }
};

struct World {
    zvtest::ConnectionTestScope scope{0.0002};
};

// A listener of each input's own: a second connection that an earlier input's
// client opened (a duplicate) must never be taken for this input's peer.
ServerSocket freshListener() { return ServerSocket(0, ServerSocket::kDefaultBacklog, ZV_InetAddress("127.0.0.1")); }

World& world() {
    static World* w = new World();
    return *w;
}

// Writes the bytes and ends this side's output; the socket stays open for reading.
void sendAndEnd(Socket& socket, const uint8_t* data, size_t size) {
    try {
        if (size > 0) {
            socket.getOutputStream()->write(data, 0, static_cast<int32_t>(size));
            socket.getOutputStream()->flush();
        }
    } catch (const Throwable&) {
    }
    if (SocketImpl* impl = socket.getImpl()) ::shutdown(impl->getFileDescriptor(), SHUT_WR);
}

void client(uint32_t offer, const uint8_t* data, size_t size) {
    ServerSocket listener = freshListener();
    const int port = listener.getLocalPort();
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    std::thread connecting([&] {
        try {
            CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
                new veltrane::TQPClientNegotiator(offer, nullptr));
            connection->connect(L"127.0.0.1", port, negotiator);
        } catch (const veltrane::Exception&) {
        } catch (...) {
        }
    });
    std::unique_ptr<Socket> host;
    try {
        host = listener.accept();
    } catch (const Throwable&) {
    }
    if (host) sendAndEnd(*host, data, size);
    connecting.join();
    // A connection that started reads the rest (requests to the connection
    // itself, 0x1101 and 0x1102, among them) until the host's end.
    for (int i = 0; i < 200 && connection->hasRunningReader(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CS_Connection::destroy(connection, true);
    if (host) host->close();
}

void acceptor(uint32_t word, const uint8_t* data, size_t size) {
    ServerSocket listener = freshListener();
    std::unique_ptr<Socket> peer;
    std::unique_ptr<Socket> accepted;
    try {
        peer = std::make_unique<Socket>("127.0.0.1", listener.getLocalPort());
        accepted = listener.accept();
    } catch (const Throwable&) {
        return;
    }
    sendAndEnd(*peer, data, size);
    CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
    try {
        connection->accept(std::move(accepted),
                           CS_RCPtr<veltrane::ProtocolNegotiator*>(new RemoteClients(word)));
    } catch (const veltrane::Exception&) {
    } catch (...) {
    }
    CS_Connection::destroy(connection, true);
    peer->close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    world();
    const int choice = (data[0] >> 1) & 3;
    if ((data[0] & 1) == 0) {
        client(kOffers[choice], data + 1, size - 1);
    } else {
        acceptor(kHostWords[choice], data + 1, size - 1);
    }
    return 0;
}
