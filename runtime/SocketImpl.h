#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "SocketOptions.h"
#include "ZV_InetAddress.h"

class InputStream;
class OutputStream;

// A stream socket's system side; Socket and ServerSocket delegate to it.
class SocketImpl : public SocketOptions {
public:
    SocketImpl();
    ~SocketImpl() override;
    SocketImpl(const SocketImpl&) = delete;
    SocketImpl& operator=(const SocketImpl&) = delete;

    virtual void create(const ZV_InetAddress& address, bool stream) = 0;
    virtual void connect(const char* host, int port) = 0;
    virtual void connect(const ZV_InetAddress& address, int port) = 0;
    virtual void bind(const ZV_InetAddress& address, int port) = 0;
    virtual void listen(int backlog) = 0;
    // Fills newImpl with the next accepted connection.
    virtual void accept(SocketImpl* newImpl) = 0;
    // One object each per implementation, owned by it.
    virtual InputStream* getInputStream() = 0;
    virtual OutputStream* getOutputStream() = 0;
    virtual int getFileDescriptor() = 0;
    virtual int available() = 0;
    virtual int read(uint8_t* buffer, int offset, int length) = 0;
    virtual void write(const uint8_t* buffer, int offset, int length) = 0;
    virtual void close() = 0;
    virtual bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    virtual void setConnected() { m_connected.store(true, std::memory_order_release); }
    virtual void clearConnected() { m_connected.store(false, std::memory_order_release); }
    // Throws the socket exception that the system error code maps to.
    [[noreturn]] virtual void RaiseSocketException(int code) = 0;

    // Remote address and port; for a listening socket its bound address.
    const ZV_InetAddress& getInetAddress() const { return m_address; }
    int getPort() const { return m_port; }
    int getLocalPort() const { return m_localPort; }
    int64_t getBytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    int64_t getBytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }
    // The system error code behind the last failure raised, 0 when none was.
    int getLastError() const { return m_lastError.load(std::memory_order_relaxed); }

protected:
    ZV_InetAddress m_address;
    int m_port = 0;
    int m_localPort = 0;
    std::atomic<bool> m_connected{false};
    std::atomic<int64_t> m_bytesReceived{0};
    std::atomic<int64_t> m_bytesSent{0};
    std::atomic<int> m_lastError{0};
};

// Makes the implementations of new sockets; none is installed in this client.
class SocketImplFactory {
public:
    virtual ~SocketImplFactory() = default;
    virtual std::unique_ptr<SocketImpl> createSocketImpl() = 0;
};
