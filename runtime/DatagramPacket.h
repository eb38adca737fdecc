#pragma once

#include <cstdint>

#include "ZV_InetAddress.h"

// A datagram's bytes (the buffer is the caller's) with its peer's address and port.
// The length is the room before a receive and the byte count after it.
class DatagramPacket {
public:
    // For receiving: the port is -1 until a datagram arrives.
    DatagramPacket(uint8_t* buffer, int length);
    // For sending; a port outside 0..65535 throws IllegalArgumentException.
    DatagramPacket(uint8_t* buffer, int length, const ZV_InetAddress& address, int port);

    uint8_t* getData() const { return m_buffer; }
    int getLength() const { return m_length; }
    ZV_InetAddress getAddress() const { return m_address; }
    int getPort() const { return m_port; }

    void setData(uint8_t* buffer) { m_buffer = buffer; }
    void setLength(int length) { m_length = length; }
    void setAddress(const ZV_InetAddress& address) { m_address = address; }
    void setPort(int port);

private:
    uint8_t* m_buffer;
    int m_length;
    ZV_InetAddress m_address;
    int m_port;
};
