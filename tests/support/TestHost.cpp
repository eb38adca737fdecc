#include "TestHost.h"

#include <poll.h>

#include <chrono>

#include "CS_ProgramMonitor.h"
#include "DES.h"
#include "DataOutputStream.h"
#include "InputStream.h"
#include "OutputStream.h"
#include "ProtocolNegotiator.h"
#include "RSAPublicKey.h"
#include "ServerSocket.h"
#include "Socket.h"
#include "TQPKeyExchange.h"
#include "TQPServerNegotiator.h"
#include "TQPoverTCPServer.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "ZV_InetAddress.h"

namespace zvtest {

namespace {

// How long a scripted host waits for a client to give up after it refused it.
constexpr uint32_t kPeerEndWaitMs = 20000;

// Waits until the peer closed its end of the socket, dropping what it sends.
void waitForPeerEnd(CS_Connection& connection, InputStream& input, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t scratch[256];
    while (std::chrono::steady_clock::now() < deadline) {
        // The descriptor is fetched again each round and the poll lasts at most 20 ms, so a close
        // from another thread or the deadline ends the wait soon.
        int fd = connection.getSocketDescriptor();
        if (fd <= 0) return;
        struct pollfd p = {fd, POLLIN, 0};
        int rc = ::poll(&p, 1, 20);
        if (rc < 0) return;
        if (rc == 0) continue;
        try {
            int available = input.available();
            if (available <= 0) return;  // readable with nothing to read: the end
            // Data the client had already sent must be drained, or the socket would stay readable
            // and hide the end behind it.
            input.read(scratch, 0, available < 256 ? available : 256);
        } catch (...) {
            return;
        }
    }
}

// Encrypts plain and writes its length as a short, then its bytes, most significant first.
// BN_num_bytes counts no leading zero bytes, so the length can fall below the size of the key's
// modulus.
void writeNumber(DataOutputStream& out, const RSAPublicKey& key, const BIGNUM* plain) {
    BigNumPtr encrypted = key.encrypt(plain);
    std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(encrypted.get())));
    BN_bn2bin(encrypted.get(), bytes.data());
    out.writeShort(static_cast<int32_t>(bytes.size()));
    out.write(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void writeEncryptedValue(DataOutputStream& out, const RSAPublicKey& key, uint64_t value) {
    uint8_t bytes[8];
    veltrane::TQPChallenge::writeBigEndian(value, bytes);
    BigNumPtr plain(BN_bin2bn(bytes, 8, nullptr));
    writeNumber(out, key, plain.get());
}

// Message 2 and after, as the fault says; the message before is read properly.
void runFault(KeyExchangeFault fault, InputStream* input, OutputStream* output,
              const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    veltrane::TQPServerKeyExchange exchange(input, output, monitor);
    // The client's public key has to be read first: the faulty messages below are encrypted with
    // it or take the place of the reply to it.
    exchange.makeCipher();
    exchange.receivePublicKey();
    const RSAPublicKey& key = *exchange.getClientKey();
    DataOutputStream out(output);
    // Long enough for both length faults, which send 31 and 129 bytes. The body is as long as
    // announced, so the client is not left waiting for data.
    const std::vector<uint8_t> filler(129, 0x01);
    switch (fault) {
        case KeyExchangeFault::KeyLengthBelowRange:
            out.writeShort(31);
            out.write(filler.data(), 0, 31);
            break;
        case KeyExchangeFault::KeyLengthAboveRange:
            out.writeShort(129);
            out.write(filler.data(), 0, 129);
            break;
        case KeyExchangeFault::VectorLengthZero:
            writeEncryptedValue(out, key, DES::fixParity(0x0123456789ABCDEFull));
            out.writeShort(0);
            break;
        case KeyExchangeFault::KeyShorterThanEightBytes: {
            // Seven bytes: large enough that the ciphertext has a length in range.
            const uint8_t seven[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            BigNumPtr plain(BN_bin2bn(seven, 7, nullptr));
            writeNumber(out, key, plain.get());
            writeEncryptedValue(out, key, DES::fixParity(0x0123456789ABCDEFull));
            break;
        }
        case KeyExchangeFault::WrongAnswer: {
            // The exchange runs properly up to the last step, where the right answer plus one is
            // sent.
            exchange.sendKeys();
            uint64_t challenge = exchange.receiveChallenge();
            exchange.sendAnswer(veltrane::TQPChallenge::answer(challenge) + 1);
            break;
        }
        case KeyExchangeFault::None:
            break;
    }
    out.flush();
}

// The real host negotiator, with its loopback clients treated as remote ones.
class RemoteClientsNegotiator : public veltrane::TQPServerNegotiator {
public:
    explicit RemoteClientsNegotiator(uint32_t hostOptions) : TQPServerNegotiator(hostOptions) {}

protected:
    bool isLocalClient(CS_Connection&) override { return false; }
};

}  // namespace

// Answers the hello as the script says, then runs the host halves with the
// scripted word or takes the wrong turn the script names.
class ScriptedHostNegotiator : public veltrane::ProtocolNegotiator {
public:
    ScriptedHostNegotiator(const HostHello& hello, KeyExchangeFault fault,
                           std::shared_ptr<HostSession> session)
        : ProtocolNegotiator(hello.word), m_hello(hello), m_fault(fault), m_session(std::move(session)) {}

    // The copy shares the session, so the client's hello reaches the test whichever copy
    // negotiates.
    CS_RCPtr<veltrane::ProtocolNegotiator*> clone() override {
        return CS_RCPtr<veltrane::ProtocolNegotiator*>(
            new ScriptedHostNegotiator(m_hello, m_fault, m_session));
    }

    // Only a Reply without a fault returns a handler. The other scripts send their bytes, or none,
    // wait for the client to hang up and then leave by an exception.
    CS_RCPtr<veltrane::ProtocolHandler*> negotiate(CS_ComponentNode* node, InputStream* input,
                                                   OutputStream* output, uint8_t*, int32_t*) override {
        CS_Connection* connection = dynamic_cast<CS_Connection*>(node);
        if (connection == nullptr || input == nullptr || output == nullptr) throw veltrane::Exception();
        veltrane::TQPHello::Bytes hello{};
        veltrane::TQPHello::receive(*input, hello,
                                    veltrane::TimeScale::scaled(veltrane::TQPHello::kTimeoutMs));
        // Stored before any answer goes out, so a test can read the hello even when the script
        // then refuses the client.
        m_session->setClientHello(hello);
        switch (m_hello.kind) {
            case HostHello::Kind::Reply:
                veltrane::TQPHello::send(
                    *output, veltrane::TQPHello::encode(m_hello.version, static_cast<int32_t>(m_hello.word)));
                if (m_fault == KeyExchangeFault::None) {
                    CS_RCPtr<veltrane::ProtocolHandler*> handler(
                        new veltrane::TQPoverTCPServer(node, input, output, m_hello.word, m_hello.version));
                    handler->initialize(CS_RCPtr<veltrane::ProtocolNegotiator*>(this));
                    return handler;
                }
                runFault(m_fault, input, output, connection->getProgramMonitor());
                break;
            case HostHello::Kind::Error:
                veltrane::TQPHello::send(*output,
                                         veltrane::TQPHello::encode(veltrane::TQPHello::kErrorVersion,
                                                                    static_cast<int32_t>(m_hello.word)));
                break;
            case HostHello::Kind::Bytes:
                output->write(m_hello.bytes.data(), 0, static_cast<int32_t>(m_hello.bytes.size()));
                output->flush();
                break;
            case HostHello::Kind::Silent:
            case HostHello::Kind::Negotiate:
                break;
        }
        // Keeps the socket open for up to 20 seconds, so that the client can read what was sent
        // and end the connection itself.
        waitForPeerEnd(*connection, *input, kPeerEndWaitMs);
        throw veltrane::Exception();
    }

private:
    HostHello m_hello;
    KeyExchangeFault m_fault;
    std::shared_ptr<HostSession> m_session;
};

// --- HostHello -----------------------------------------------------------------------

HostHello HostHello::negotiate(uint32_t hostWord, bool loopbackIsLocal) {
    HostHello h;
    h.kind = Kind::Negotiate;
    h.word = hostWord;
    h.loopbackIsLocal = loopbackIsLocal;
    return h;
}

HostHello HostHello::reply(uint32_t word, int16_t version) {
    HostHello h;
    h.kind = Kind::Reply;
    h.word = word;
    h.version = version;
    return h;
}

HostHello HostHello::error(int32_t errorId) {
    HostHello h;
    h.kind = Kind::Error;
    // The id shares the field of the option word; negotiate casts it back, so -1 passes through as
    // 0xFFFFFFFF and is encoded as -1.
    h.word = static_cast<uint32_t>(errorId);
    return h;
}

HostHello HostHello::raw(std::vector<uint8_t> bytes) {
    HostHello h;
    h.kind = Kind::Bytes;
    h.bytes = std::move(bytes);
    return h;
}

HostHello HostHello::silent() {
    HostHello h;
    h.kind = Kind::Silent;
    return h;
}

// --- HostSession ---------------------------------------------------------------------

HostSession::HostSession() = default;

HostSession::~HostSession() { close(); }

// True means that the start has finished, not that it succeeded: finish sets m_ready after a
// failure too, and stores the outcome in m_started beforehand so that a woken waiter sees it.
bool HostSession::waitReady(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ready; });
}

// Returns null until serve has stored the connection, and again after close.
CS_RCPtr<CS_Connection*> HostSession::connection() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_connection;
}

veltrane::TQPHello::Bytes HostSession::clientHello() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_clientHello;
}

CS_RCPtr<ScriptedComponent*> HostSession::addComponent(int32_t id, const wchar_t* name) {
    return ScriptedComponent::attach(CS_RCPtr<CS_Component*>(connection()), id, name);
}

void HostSession::attach(const CS_RCPtr<CS_Component*>& component, int32_t id, const wchar_t* localClassName,
                         const wchar_t* remoteClassName) {
    component->onCreate(CS_RCPtr<CS_Component*>(connection()), id, localClassName, remoteClassName, nullptr);
    component->initialize();
}

// Waits for the listener call connectionClosed. close detaches the listener first, so a session
// closed from the host's side need not ever give true here.
bool HostSession::waitClosed(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_closed; });
}

// Can be called repeatedly: the first call takes the connection out of the session under the lock,
// and later ones find null and return. The rest runs without the lock because connectionClosed
// takes the same mutex on the reader thread, and holding it while waiting for that thread would
// stall both.
void HostSession::close() {
    CS_RCPtr<CS_Connection*> connection;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        connection = m_connection;
        m_connection = nullptr;
    }
    if (!connection) return;
    // The connection was given a plain pointer to this session, which may be about to be
    // destroyed.
    connection->setConnectionListener(nullptr);
    CS_Connection::destroy(connection, true);
    // The reader thread may be telling us of the end right now: let it finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (connection->hasRunningReader() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HostSession::connectionOpened(const CS_RCPtr<CS_Connection*>&) {}

void HostSession::connectionClosed(const CS_RCPtr<CS_Connection*>&) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void HostSession::setConnection(const CS_RCPtr<CS_Connection*>& connection) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_connection = connection;
}

void HostSession::setClientHello(const veltrane::TQPHello::Bytes& hello) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clientHello = hello;
}

void HostSession::finish(bool started) {
    m_started.store(started);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ready = true;
    }
    m_changed.notify_all();
}

// --- RawPeer ----------------------------------------------------------------------------

RawPeer::RawPeer(std::unique_ptr<Socket> socket) : m_socket(std::move(socket)) {}

RawPeer::~RawPeer() {
    try {
        if (m_socket) m_socket->close();
    } catch (...) {
    }
}

// Collects up to count bytes and returns what it has on a timeout, at the end of the stream or on
// an error. A result shorter than count is the only sign of these: if 4 of 10 bytes come before
// the deadline, the vector has size 4.
std::vector<uint8_t> RawPeer::read(size_t count, uint32_t timeoutMs) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        try {
            // Each read may take only the time that is left, so many small reads together stay
            // within timeoutMs.
            m_socket->setSoTimeout(static_cast<int>(left.count()));
            int n = m_socket->getInputStream()->read(bytes.data(), static_cast<int32_t>(got),
                                                     static_cast<int32_t>(count - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        } catch (...) {
            break;
        }
    }
    bytes.resize(got);
    return bytes;
}

void RawPeer::write(const std::vector<uint8_t>& bytes) {
    m_socket->getOutputStream()->write(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    m_socket->getOutputStream()->flush();
}

// Drops whatever still arrives. An orderly end counts as the end, and so does an error other than
// a read timeout, such as a reset; a timeout or a passed deadline gives false.
bool RawPeer::waitForEnd(uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t scratch[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        try {
            m_socket->setSoTimeout(static_cast<int>(left.count()));
            if (m_socket->getInputStream()->read(scratch, 0, sizeof scratch) <= 0) return true;
        } catch (const InterruptedIOException&) {
            return false;
        } catch (...) {
            return true;
        }
    }
}

// --- TestHost -----------------------------------------------------------------------------

TestHost::TestHost(int port) {
    m_listener =
        std::make_unique<ServerSocket>(port, ServerSocket::kDefaultBacklog, ZV_InetAddress("127.0.0.1"));
    // A short accept timeout lets acceptLoop notice m_stopping soon.
    m_listener->setSoTimeout(20);
    m_port = m_listener->getLocalPort();
    m_acceptor = std::thread([this] { acceptLoop(); });
}

// The accept thread ends first, so no session or server thread can be added while the rest is
// taken down. Closing the sessions next frees servers that still wait for their client, which lets
// the joins finish. The list is copied under the lock and the sessions are closed outside it.
TestHost::~TestHost() {
    m_stopping.store(true);
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::shared_ptr<HostSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        sessions = m_allSessions;
    }
    // A server still waiting for its client to give up ends once the socket closes.
    for (auto& session : sessions) session->close();
    for (auto& server : m_servers) {
        if (server.joinable()) server.join();
    }
    // A server may have stored its connection after the first round had passed its session; with
    // the servers joined, this round closes those too.
    for (auto& session : sessions) session->close();
    try {
        m_listener->close();
    } catch (...) {
    }
}

TestHost& TestHost::setHello(const HostHello& hello) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Takes effect for connections accepted from now on; those already accepted run with their own
    // copy.
    m_script.hello = hello;
    return *this;
}

TestHost& TestHost::setKeyExchangeFault(KeyExchangeFault fault) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_script.fault = fault;
    return *this;
}

TestHost& TestHost::setRaw(bool raw) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_script.raw = raw;
    return *this;
}

std::shared_ptr<HostSession> TestHost::waitForSession(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_sessions.empty(); }))
        return nullptr;
    // Taken off the queue, so each session is handed out once. It may still be negotiating, which
    // is what waitReady is for.
    std::shared_ptr<HostSession> session = m_sessions.front();
    m_sessions.pop_front();
    return session;
}

std::unique_ptr<RawPeer> TestHost::waitForRawPeer(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return !m_rawSockets.empty(); }))
        return nullptr;
    std::unique_ptr<Socket> socket = std::move(m_rawSockets.front());
    m_rawSockets.pop_front();
    return std::make_unique<RawPeer>(std::move(socket));
}

void TestHost::acceptLoop() {
    while (!m_stopping.load()) {
        std::unique_ptr<Socket> socket;
        try {
            socket = m_listener->accept();
        } catch (...) {
            continue;
        }
        if (!socket) continue;
        m_accepted.fetch_add(1);
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_script.raw) {
            m_rawSockets.push_back(std::move(socket));
        } else {
            auto session = std::make_shared<HostSession>();
            m_sessions.push_back(session);
            // Kept after waitForSession has removed the session from the queue, because the
            // destructor closes these sessions.
            m_allSessions.push_back(session);
            // The script is copied under the lock. The socket is released into a plain pointer,
            // which the new thread wraps in a unique_ptr again as it calls serve.
            m_servers.emplace_back([this, script = m_script, session, s = socket.release()]() mutable {
                serve(std::unique_ptr<Socket>(s), std::move(script), session);
            });
        }
        m_arrived.notify_all();
    }
}

void TestHost::serve(std::unique_ptr<Socket> socket, Script script, std::shared_ptr<HostSession> session) {
    try {
        CS_RCPtr<CS_Connection*> connection = CS_Connection::create();
        // Listener and connection are set before accept, so that the end can be reported and close
        // can reach a connection that is still negotiating.
        connection->setConnectionListener(session.get());
        session->setConnection(connection);
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator;
        // Only Negotiate uses the real negotiators, and loopbackIsLocal picks between them; the
        // script's fault matters only to the scripted one.
        if (script.hello.kind == HostHello::Kind::Negotiate && script.hello.loopbackIsLocal) {
            negotiator =
                CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPServerNegotiator(script.hello.word));
        } else if (script.hello.kind == HostHello::Kind::Negotiate) {
            negotiator =
                CS_RCPtr<veltrane::ProtocolNegotiator*>(new RemoteClientsNegotiator(script.hello.word));
        } else {
            negotiator = CS_RCPtr<veltrane::ProtocolNegotiator*>(
                new ScriptedHostNegotiator(script.hello, script.fault, session));
        }
        connection->accept(std::move(socket), negotiator);
        session->finish(true);
    } catch (...) {
        // A failed start also makes the session ready, so a test in waitReady need not sit out its
        // timeout.
        session->finish(false);
    }
    // The host's failures are not the test's: its record goes.
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) monitor->threadDetach();
}

}  // namespace zvtest
