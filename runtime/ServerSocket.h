#pragma once

#include <memory>

#include "SocketImpl.h"
#include "ZV_InetAddress.h"

class Socket;

// A listening TCP socket.
class ServerSocket {
public:
    static constexpr int kDefaultBacklog = 128;

    ServerSocket(int port, const ZV_InetAddress& bindAddress);
    ServerSocket(int port, SocketImplFactory* factory, const ZV_InetAddress& bindAddress);
    // Bound to ZV_InetAddress::anyLocalAddress.
    ServerSocket(int port, int backlog);
    ServerSocket(int port, int backlog, const ZV_InetAddress& bindAddress);
    virtual ~ServerSocket();

    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // The next connection; honours the SO_TIMEOUT set with setSoTimeout.
    std::unique_ptr<Socket> accept();

    ZV_InetAddress getInetAddress() const;
    int getLocalPort() const;
    void close();
    void setSoTimeout(int ms);
    int getSoTimeout();
    void setKeepAlive(bool on);

    SocketImpl* getImpl() const { return m_impl.get(); }

    // Installs the process-wide factory; a second call throws "Factory already defined".
    static void setSocketFactory(SocketImplFactory* factory);

private:
    void open(int port, int backlog, const ZV_InetAddress& bindAddress);

    std::unique_ptr<SocketImpl> m_impl;
    SocketImplFactory* m_factory;
    ZV_InetAddress m_bindAddress;
};
