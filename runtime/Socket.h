#pragma once

#include <memory>

#include "SocketImpl.h"
#include "ZV_InetAddress.h"

class InputStream;
class OutputStream;

// A TCP connection to a host. The implementation comes from the socket's factory, the
// process-wide one, or is a PlainSocketImpl; destroying the socket releases its
// descriptor even when nobody closed it.
class Socket {
public:
    // Resolves the host (null or empty: "localhost") and connects to the first of its
    // addresses that answers. Throws UnknownHostException, IllegalArgumentException
    // for a port outside 0..65535, or the failure of the last address tried.
    Socket(const char* host, int port);
    Socket(const char* host, int port, SocketImplFactory* factory);
    // Unconnected; ServerSocket::accept fills it.
    explicit Socket(SocketImplFactory* factory);
    virtual ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    ZV_InetAddress getInetAddress() const;
    ZV_InetAddress getLocalAddress() const;
    int getPort() const;
    int getLocalPort() const;

    InputStream* getInputStream();
    OutputStream* getOutputStream();
    bool isConnected() const;

    void setTcpNoDelay(bool on);
    bool getTcpNoDelay();
    void setSoLinger(bool on, int seconds);
    int getSoLinger();
    void setSoTimeout(int ms);
    int getSoTimeout();

    void close();

    SocketImpl* getImpl() const { return m_impl.get(); }

    // Installs the process-wide factory; a second call throws "factory already defined".
    static void setSocketImplFactory(SocketImplFactory* factory);

private:
    friend class ServerSocket;

    void makeImpl();
    void connectTo(const char* host, int port, int localPort);

    SocketImplFactory* m_factory;
    std::unique_ptr<SocketImpl> m_impl;
};
