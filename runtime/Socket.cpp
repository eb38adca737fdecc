/*
 * Connects to a host by name and forwards later calls, such as options and streams, to the
 * SocketImpl it owns. The connecting constructors go through connectTo, which resolves the host,
 * makes one implementation and reuses it for each address until one answers; the factory-only
 * constructor stops after makeImpl, so that ServerSocket::accept can fill the implementation. The
 * process-wide factory is read when a socket is made, so installing one leaves existing sockets
 * alone.
 */
#include "Socket.h"

#include <atomic>
#include <exception>
#include <string>
#include <vector>

#include "PlainSocketImpl.h"
#include "Throwable.h"

namespace {

std::atomic<SocketImplFactory*> g_clientFactory{nullptr};
std::atomic<bool> g_clientFactoryDefined{false};

void checkPort(int port) {
    // Negative ports turn into huge unsigned values, so one comparison rejects them along with
    // 65536 and above; 0 passes.
    if (static_cast<unsigned>(port) > 0xFFFFu)
        throw IllegalArgumentException(("port out range:" + std::to_string(port)).c_str());
}

}  // namespace

Socket::Socket(const char* host, int port) : Socket(host, port, nullptr) {}

Socket::Socket(const char* host, int port, SocketImplFactory* factory) : m_factory(factory) {
    connectTo(host, port, 0);
}

Socket::Socket(SocketImplFactory* factory) : m_factory(factory) { makeImpl(); }

Socket::~Socket() = default;

void Socket::makeImpl() {
    SocketImplFactory* factory = m_factory ? m_factory : g_clientFactory.load();
    if (factory) {
        m_impl = factory->createSocketImpl();
        if (!m_impl) throw Exception("failed to create socket");
    } else {
        m_impl = std::make_unique<PlainSocketImpl>();
    }
}

void Socket::connectTo(const char* host, int port, int localPort) {
    std::vector<ZV_InetAddress> addresses = ZV_InetAddress::getAllByName(host);
    makeImpl();
    checkPort(port);
    checkPort(localPort);

    // A host may list addresses it does not listen on (IPv6 first, say): try each in
    // the resolver's order and report the last failure.
    std::exception_ptr failure;
    for (const ZV_InetAddress& address : addresses) {
        try {
            m_impl->create(address, true);
            // Local port 0 skips the bind and leaves the choice to the system.
            if (localPort > 0) m_impl->bind(ZV_InetAddress("localhost"), localPort);
            m_impl->connect(address, port);
            return;
        } catch (const IOException&) {
            // Each failed attempt is closed before the next create on the same m_impl.
            m_impl->close();
            // Keeps the exception alive past the handler, with its real type, for the rethrow
            // after the loop.
            failure = std::current_exception();
        } catch (...) {
            // Errors other than IOException end the search at once.
            m_impl->close();
            throw;
        }
    }
    std::rethrow_exception(failure);
}

ZV_InetAddress Socket::getInetAddress() const { return m_impl->getInetAddress(); }

ZV_InetAddress Socket::getLocalAddress() const { return ZV_InetAddress::getLocalHost(); }

int Socket::getPort() const { return m_impl->getPort(); }

int Socket::getLocalPort() const { return m_impl->getLocalPort(); }

InputStream* Socket::getInputStream() { return m_impl->getInputStream(); }

OutputStream* Socket::getOutputStream() { return m_impl->getOutputStream(); }

bool Socket::isConnected() const { return m_impl->isConnected(); }

void Socket::setTcpNoDelay(bool on) { m_impl->setOption(SocketOptions::kTcpNoDelay, on ? 1 : 0); }

bool Socket::getTcpNoDelay() { return m_impl->getOption(SocketOptions::kTcpNoDelay) != 0; }

void Socket::setSoLinger(bool on, int seconds) {
    m_impl->setOption(SocketOptions::kLinger, on ? seconds : 0);
}

int Socket::getSoLinger() { return m_impl->getOption(SocketOptions::kLinger); }

void Socket::setSoTimeout(int ms) { m_impl->setOption(SocketOptions::kTimeout, ms); }

int Socket::getSoTimeout() { return m_impl->getOption(SocketOptions::kTimeout); }

void Socket::close() { m_impl->close(); }

void Socket::setSocketImplFactory(SocketImplFactory* factory) {
    // The flag is claimed before the pointer is stored, so a socket made in between does not see
    // the new factory yet.
    if (g_clientFactoryDefined.exchange(true)) throw SocketException("factory already defined");
    g_clientFactory.store(factory);
}
