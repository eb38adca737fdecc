#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CS_ConnectionListener.h"
#include "CS_RCPtr.h"
#include "CS_Thread.h"
#include "TObjectMap.h"
#include "ZV_InetAddress.h"

class CS_Connection;
class ServerSocket;
class Socket;

namespace veltrane {
class ProtocolNegotiator;
}  // namespace veltrane

// Makes the connection component for an accepted socket in place of the default
// creation.
class CS_ConnectionFactory {
public:
    virtual ~CS_ConnectionFactory() = default;
    // An initialised connection, or empty.
    virtual CS_RCPtr<CS_Connection*> createConnection() = 0;
};

// The host-side acceptor of component connections: listens on a TCP port and
// starts a CS_ConnectionStartThread for every accepted socket, which makes the
// connection, registers it here and lets it negotiate with the server's
// negotiator. Connections leave the map when they close.
class CS_ConnectionServer : public CS_Thread, public CS_ConnectionListener {
public:
    enum : int { kErrNoConnection = 11091, kErrNotRegistered = 11075 };

    CS_ConnectionServer();
    // Stops the accept loop, waits for the start threads and shuts down.
    ~CS_ConnectionServer() override;

    // Asks the accept loop to stop; the listening socket closes, so a waiting
    // accept ends at once.
    void requestStop() override;
    void clearStopRequest() override;

    // Listens on the port (0: any free one) and starts the accept loop. The factory
    // is not owned and may be null. CS_Exception on failure.
    using CS_Thread::start;
    void start(const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator, const ZV_InetAddress& bindAddress,
               int32_t port, CS_ConnectionFactory* factory, int32_t value1, int32_t value2);
    // Waits for the start threads running, then stops the reader thread of every
    // registered connection and treats each as closed.
    void shutdown();

    int getLocalPort() const;
    ZV_InetAddress getInetAddress() const;
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    size_t getConnectionCount() const;
    bool findConnection(uint32_t id, CS_RCPtr<CS_Connection*>& connection) const;

    // The accept loop.
    void run() override;

    // --- CS_ConnectionListener ------------------------------------------------
    void connectionOpened(const CS_RCPtr<CS_Connection*>& connection) override;
    // Removes the connection from the map and destroys it.
    void connectionClosed(const CS_RCPtr<CS_Connection*>& connection) override;

    // Registers a connection under its id; false when it cannot be stored.
    bool registerConnection(const CS_RCPtr<CS_Connection*>& connection);

private:
    friend class CS_ConnectionStartThread;

    void startThreadBegins();
    void startThreadEnds();
    void waitForStartThreads();

    mutable std::mutex m_socketMutex;
    std::unique_ptr<ServerSocket> m_socket;
    CS_RCPtr<veltrane::ProtocolNegotiator*> m_negotiator;
    std::unique_ptr<TObjectMap<uint32_t, CS_RCPtr<CS_Connection*>>> m_connections;
    CS_ConnectionFactory* m_factory = nullptr;
    int32_t m_value1 = 0;
    int32_t m_value2 = 0;
    std::atomic<bool> m_running{false};

    std::mutex m_startMutex;
    std::condition_variable m_startIdle;
    int m_startThreads = 0;
};
