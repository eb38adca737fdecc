/*
 * Forwards the multicast calls to the socket implementation in m_impl; a send with its own
 * time-to-live swaps that value in around a plain send.
 */
#include "MulticastSocket.h"

MulticastSocket::MulticastSocket() = default;

MulticastSocket::MulticastSocket(int port) : DatagramSocket(port) {}

std::unique_ptr<MulticastSocket> MulticastSocket::createBound(int port) {
    auto socket = std::make_unique<MulticastSocket>(port);
    // Must come before bind, since the system checks for address sharing when the port is claimed.
    socket->setOption(SocketOptions::kReuseAddress, 1);
    socket->bind(port);
    return socket;
}

void MulticastSocket::setTimeToLive(int ttl) { m_impl->setTimeToLive(ttl); }

int MulticastSocket::getTimeToLive() { return m_impl->getTimeToLive(); }

void MulticastSocket::joinGroup(const ZV_InetAddress& group) { m_impl->join(group); }

void MulticastSocket::leaveGroup(const ZV_InetAddress& group) { m_impl->leave(group); }

void MulticastSocket::send(DatagramPacket* packet, int ttl) {
    int old = m_impl->getTimeToLive();
    if (old != ttl) m_impl->setTimeToLive(ttl);
    try {
        m_impl->send(packet);
    } catch (...) {
        // Put back on failure too, so one failed send leaves later ones unchanged.
        if (old != ttl) m_impl->setTimeToLive(old);
        throw;
    }
    if (old != ttl) m_impl->setTimeToLive(old);
}
