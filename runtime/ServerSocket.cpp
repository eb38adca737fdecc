/*
 * Opens a listening socket during construction and forwards later calls to the SocketImpl it owns.
 * Every constructor ends in open, which picks the implementation from the socket's own factory,
 * then the process-wide one, then PlainSocketImpl, and runs create, bind and listen in that order.
 * A constructor that returns therefore leaves the socket ready for accept.
 */
#include "ServerSocket.h"

#include <atomic>
#include <string>

#include "PlainSocketImpl.h"
#include "Socket.h"
#include "Throwable.h"

namespace {

std::atomic<SocketImplFactory*> g_serverFactory{nullptr};
std::atomic<bool> g_serverFactoryDefined{false};

}  // namespace

ServerSocket::ServerSocket(int port, const ZV_InetAddress& bindAddress)
    : ServerSocket(port, nullptr, bindAddress) {}

ServerSocket::ServerSocket(int port, SocketImplFactory* factory, const ZV_InetAddress& bindAddress)
    : m_factory(factory), m_bindAddress(bindAddress) {
    open(port, kDefaultBacklog, bindAddress);
}

ServerSocket::ServerSocket(int port, int backlog) : m_factory(nullptr) {
    open(port, backlog, ZV_InetAddress::anyLocalAddress);
}

ServerSocket::ServerSocket(int port, int backlog, const ZV_InetAddress& bindAddress)
    : m_factory(nullptr), m_bindAddress(bindAddress) {
    open(port, backlog, bindAddress);
}

ServerSocket::~ServerSocket() = default;

void ServerSocket::open(int port, int backlog, const ZV_InetAddress& bindAddress) {
    SocketImplFactory* factory = m_factory ? m_factory : g_serverFactory.load();
    if (factory) {
        m_impl = factory->createSocketImpl();
        if (!m_impl) throw Exception("failed to create socket");
    } else {
        m_impl = std::make_unique<PlainSocketImpl>();
    }
    // The unsigned cast folds both bounds into one test: -1 becomes 4294967295 and fails like
    // 65536, while 0 passes.
    if (static_cast<unsigned>(port) > 0xFFFFu)
        throw IllegalArgumentException(("Port value out of range: " + std::to_string(port)).c_str());
    try {
        m_impl->create(bindAddress, true);
        m_impl->bind(bindAddress, port);
        m_impl->listen(backlog);
    } catch (const IOException& e) {
        m_impl->close();
        // Callers get a plain IOException with the message, whatever derived type was caught.
        throw IOException(e.getMessage());
    }
}

std::unique_ptr<Socket> ServerSocket::accept() {
    // With no factory of its own, the accepted socket falls back to the process-wide factory in
    // Socket, not to g_serverFactory.
    auto socket = std::make_unique<Socket>(m_factory);
    try {
        m_impl->accept(socket->getImpl());
    } catch (...) {
        socket->close();
        throw;
    }
    return socket;
}

ZV_InetAddress ServerSocket::getInetAddress() const { return m_impl->getInetAddress(); }

int ServerSocket::getLocalPort() const { return m_impl->getLocalPort(); }

void ServerSocket::close() { m_impl->close(); }

void ServerSocket::setSoTimeout(int ms) { m_impl->setOption(SocketOptions::kTimeout, ms); }

int ServerSocket::getSoTimeout() { return m_impl->getOption(SocketOptions::kTimeout); }

void ServerSocket::setKeepAlive(bool on) { m_impl->setOption(SocketOptions::kKeepAlive, on ? 1 : 0); }

void ServerSocket::setSocketFactory(SocketImplFactory* factory) {
    // The atomic exchange lets one caller through even in a race; a null factory uses up that one
    // chance too.
    if (g_serverFactoryDefined.exchange(true)) throw SocketException("Factory already defined");
    g_serverFactory.store(factory);
}
