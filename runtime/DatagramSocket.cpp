/*
 * Passes socket operations on to a DatagramSocketImpl that the socket owns. Both constructors
 * create the implementation and call its create(), so m_impl is set for every later call; bind is
 * left to the caller.
 */
#include "DatagramSocket.h"

#include <new>
#include <string>

#include "DatagramPacket.h"
#include "PlainDatagramSocketImpl.h"
#include "Throwable.h"

namespace {

// Only a failed allocation is turned into a SocketException; other exceptions from the constructor
// pass through.
std::unique_ptr<DatagramSocketImpl> newImpl() {
    try {
        return std::make_unique<PlainDatagramSocketImpl>();
    } catch (const std::bad_alloc&) {
        throw SocketException("can't instantiate DatagramSocketImpl");
    }
}

}  // namespace

// If create() throws, the already built m_impl is destroyed during unwinding.
DatagramSocket::DatagramSocket() : m_impl(newImpl()) { m_impl->create(); }

DatagramSocket::DatagramSocket(int port) {
    // Checked before anything is created. The port is not kept, so the caller passes it to bind
    // again.
    if (static_cast<unsigned>(port) > 0xFFFFu)
        throw IllegalArgumentException(("Port out of range:" + std::to_string(port)).c_str());
    m_impl = newImpl();
    m_impl->create();
}

DatagramSocket::~DatagramSocket() = default;

void DatagramSocket::bind(int port) { m_impl->bind(port, ZV_InetAddress::anyLocalAddress); }

void DatagramSocket::bind(int port, const ZV_InetAddress& address) { m_impl->bind(port, address); }

void DatagramSocket::setOption(int id, int value) { m_impl->setOption(id, value); }

int DatagramSocket::getOption(int id) { return m_impl->getOption(id); }

void DatagramSocket::send(DatagramPacket* packet) { m_impl->send(packet); }

void DatagramSocket::receive(DatagramPacket* packet) { m_impl->receive(packet); }

void DatagramSocket::close() { m_impl->close(); }

// The timeout is an ordinary option, also reachable through setOption with kTimeout.
void DatagramSocket::setSoTimeout(int ms) { m_impl->setOption(SocketOptions::kTimeout, ms); }

int DatagramSocket::getSoTimeout() { return m_impl->getOption(SocketOptions::kTimeout); }

int DatagramSocket::getLocalPort() const { return m_impl->getLocalPort(); }

ZV_InetAddress DatagramSocket::getLocalAddress() const { return ZV_InetAddress::anyLocalAddress; }
