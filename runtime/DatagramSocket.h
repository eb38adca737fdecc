#pragma once

#include <memory>

#include "DatagramSocketImpl.h"
#include "ZV_InetAddress.h"

class DatagramPacket;

// A UDP socket over a PlainDatagramSocketImpl. Binding is a separate call. Destroying
// the socket releases its descriptor even when nobody closed it.
class DatagramSocket {
public:
    DatagramSocket();
    // Checks the port (IllegalArgumentException "Port out of range:"); does not bind.
    explicit DatagramSocket(int port);
    virtual ~DatagramSocket();

    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    // Binds to ZV_InetAddress::anyLocalAddress.
    void bind(int port);
    void bind(int port, const ZV_InetAddress& address);

    void setOption(int id, int value);
    int getOption(int id);
    void send(DatagramPacket* packet);
    void receive(DatagramPacket* packet);
    void close();

    void setSoTimeout(int ms);
    int getSoTimeout();
    int getLocalPort() const;
    ZV_InetAddress getLocalAddress() const;

    DatagramSocketImpl* getImpl() const { return m_impl.get(); }

protected:
    std::unique_ptr<DatagramSocketImpl> m_impl;
};
