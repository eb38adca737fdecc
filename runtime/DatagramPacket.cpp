/*
 * Keeps a datagram's buffer pointer, length and peer, and checks the ports that callers supply.
 */
#include "DatagramPacket.h"

#include <string>

#include "Throwable.h"

namespace {

void checkPort(int port) {
    // The cast turns a negative port into a large unsigned number, so one comparison refuses both
    // sides of the range.
    if (static_cast<unsigned>(port) > 0xFFFFu)
        throw IllegalArgumentException(("Port out of range:" + std::to_string(port)).c_str());
}

}  // namespace

DatagramPacket::DatagramPacket(uint8_t* buffer, int length)
    : m_buffer(buffer), m_length(length), m_port(-1) {}

DatagramPacket::DatagramPacket(uint8_t* buffer, int length, const ZV_InetAddress& address, int port)
    : m_buffer(buffer), m_length(length), m_address(address), m_port(port) {
    checkPort(port);
}

void DatagramPacket::setPort(int port) {
    checkPort(port);
    m_port = port;
}
