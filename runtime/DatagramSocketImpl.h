#pragma once

#include "SocketOptions.h"

class DatagramPacket;
class ZV_InetAddress;

// A datagram socket's system side.
class DatagramSocketImpl : public SocketOptions {
public:
    DatagramSocketImpl() = default;
    ~DatagramSocketImpl() override = default;
    DatagramSocketImpl(const DatagramSocketImpl&) = delete;
    DatagramSocketImpl& operator=(const DatagramSocketImpl&) = delete;

    virtual void create() = 0;
    virtual void bind(int port, const ZV_InetAddress& address) = 0;
    virtual void send(DatagramPacket* packet) = 0;
    // Waits for the next datagram without taking it; answers its sender's port and
    // stores the sender in address.
    virtual int peek(ZV_InetAddress* address) = 0;
    virtual void receive(DatagramPacket* packet) = 0;
    virtual void setTimeToLive(int ttl) = 0;
    virtual int getTimeToLive() = 0;
    virtual void join(const ZV_InetAddress& group) = 0;
    virtual void leave(const ZV_InetAddress& group) = 0;
    virtual void close() = 0;

    int getLocalPort() const { return m_localPort; }

protected:
    int m_localPort = 0;
};
