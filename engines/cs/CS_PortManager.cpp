/*
 * Runs a UDP endpoint on its own thread. open binds the socket before the thread starts; run then
 * receives one datagram at a time, wraps its bytes in an input stream and passes them to the
 * subclass's handle. send goes the other way, from an output stream to a datagram on the same
 * socket. Stopping works through that shared socket: closing it breaks the blocking receive, and
 * the stop request ends the loop.
 */
#include "CS_PortManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <new>
#include <vector>

#include "CS_InputStream.h"
#include "CS_OutputStream.h"
#include "DatagramPacket.h"
#include "DatagramSocket.h"
#include "SocketOptions.h"
#include "Throwable.h"

CS_PortManager::CS_PortManager() = default;

CS_PortManager::~CS_PortManager() {
    requestStop();
    join();
    // Released only after join, because run uses m_socket without a lock.
    m_socket.reset();
}

void CS_PortManager::requestStop() {
    if (m_socket) m_socket->close();
    CS_Thread::requestStop();
}

void CS_PortManager::clearStopRequest() { CS_Thread::clearStopRequest(); }

void CS_PortManager::open(int port) { open(port, ZV_InetAddress(htonl(INADDR_LOOPBACK))); }

void CS_PortManager::open(int port, const ZV_InetAddress& bindAddress) {
    auto socket = std::make_unique<DatagramSocket>();
    socket->setOption(SocketOptions::kReuseAddress, 1);
    socket->bind(port, bindAddress);
    // Stored only once bound, so a failure above leaves m_socket as it was.
    m_socket = std::move(socket);
}

int CS_PortManager::getLocalPort() const { return m_socket ? m_socket->getLocalPort() : 0; }

void CS_PortManager::run() {
    while (!isStopRequested()) {
        std::vector<uint8_t> block(kBlockSize);
        DatagramPacket packet(block.data(), kBlockSize);
        try {
            if (!m_socket) throw SocketException("Socket closed");
            m_socket->receive(&packet);
        } catch (const Throwable&) {
            // A failed receive is final: the socket is closed and the loop ends, whether or not a
            // stop was requested.
            requestStop();
            break;
        }
        // A datagram that arrives along with a stop request is dropped unhandled.
        if (isStopRequested()) break;
        CS_InputStream in(block.data(), packet.getLength());
        try {
            handle(in, packet);
        } catch (...) {
            // Datagrams come from anyone: one the handler cannot read must not end the
            // service for the others.
        }
    }
    exit(0);
}

bool CS_PortManager::send(const CS_OutputStream& out, const ZV_InetAddress& address, int port) {
    if (!m_socket) return false;
    try {
        std::vector<uint8_t> block(static_cast<size_t>(out.size() > 0 ? out.size() : 0));
        int32_t n = out.copyOut(block.data(), static_cast<int32_t>(block.size()));
        DatagramPacket packet(block.data(), n, address, port);
        m_socket->send(&packet);
        // True needs the packet to still have the n bytes it was built with after sending.
        return packet.getLength() == n;
    } catch (const Throwable&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
