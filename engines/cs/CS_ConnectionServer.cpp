/*
 * Accepts TCP connections on a thread of its own and hands each socket to a start thread, which
 * makes the connection and registers it here. start() prepares the listening socket and the map
 * before the accept loop launches, and requestStop() closes the socket to end a waiting accept.
 * Connections leave through connectionClosed(), called from shutdown(), from a reader thread or
 * from a start thread that failed. The socket pointer and the count of start threads have a mutex
 * each.
 */
#include "CS_ConnectionServer.h"

#include <new>
#include <utility>

#include "CS_Connection.h"
#include "CS_ConnectionStartThread.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "ServerSocket.h"
#include "Socket.h"
#include "Throwable.h"

namespace {
// After a failed accept, so that a lasting failure does not spin.
constexpr uint32_t kAcceptRetryMs = 10;
}  // namespace

CS_ConnectionServer::CS_ConnectionServer() = default;

// The order matters: once join() returns, the accept loop can launch no more start threads, so the
// count waited for next can only fall. The socket goes late because run() uses it through a raw
// pointer.
CS_ConnectionServer::~CS_ConnectionServer() {
    requestStop();
    join();
    waitForStartThreads();
    shutdown();
    std::lock_guard<std::mutex> guard(m_socketMutex);
    m_socket.reset();
    m_connections.reset();
}

void CS_ConnectionServer::requestStop() {
    // The flag is set before the socket closes, so that the accept failing as a result finds the
    // stop request in run() and ends the loop instead of retrying.
    CS_Thread::requestStop();
    std::lock_guard<std::mutex> guard(m_socketMutex);
    if (m_socket) {
        try {
            m_socket->close();
        } catch (...) {
        }
    }
}

void CS_ConnectionServer::clearStopRequest() { CS_Thread::clearStopRequest(); }

void CS_ConnectionServer::start(const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator,
                                const ZV_InetAddress& bindAddress, int32_t port,
                                CS_ConnectionFactory* factory, int32_t value1, int32_t value2) {
    // Held to the end, so that a new thread reaching the lock in run() waits until the set-up is
    // finished.
    std::lock_guard<std::mutex> guard(m_socketMutex);
    m_factory = factory;
    m_negotiator = negotiator;
    m_value1 = value1;
    m_value2 = value2;
    // The outer try also catches what the inner handlers raise, so a failed bind, allocation or
    // thread start leaves neither socket nor map behind.
    try {
        try {
            if (!m_socket) m_socket = std::make_unique<ServerSocket>(port, bindAddress);
            if (!m_connections)
                m_connections = std::make_unique<TObjectMap<uint32_t, CS_RCPtr<CS_Connection*>>>();
        } catch (const IOException& e) {
            csfail::frame(csfail::processMonitor(), 0x40000008u, L"%hs",
                          e.getMessage() != nullptr ? e.getMessage() : "");
            csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
        } catch (const std::bad_alloc&) {
            csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
        }
        m_socket->setKeepAlive(true);
        if (!CS_Thread::start()) csfail::raise(CS_ERR_CREATE_FAILED, csfail::processMonitor());
    } catch (...) {
        m_socket.reset();
        m_connections.reset();
        throw;
    }
}

int CS_ConnectionServer::getLocalPort() const {
    std::lock_guard<std::mutex> guard(m_socketMutex);
    return m_socket ? m_socket->getLocalPort() : 0;
}

ZV_InetAddress CS_ConnectionServer::getInetAddress() const {
    std::lock_guard<std::mutex> guard(m_socketMutex);
    return m_socket ? m_socket->getInetAddress() : ZV_InetAddress();
}

// Zero until start() has made the map; findConnection() answers false in the same state.
size_t CS_ConnectionServer::getConnectionCount() const { return m_connections ? m_connections->size() : 0; }

bool CS_ConnectionServer::findConnection(uint32_t id, CS_RCPtr<CS_Connection*>& connection) const {
    return m_connections && m_connections->find(id, connection);
}

void CS_ConnectionServer::run() {
    m_running.store(true, std::memory_order_release);
    ServerSocket* listening = nullptr;
    {
        // The lock covers only the copy of the pointer: holding it during a waiting accept would
        // keep requestStop() from reaching the socket to close it.
        std::lock_guard<std::mutex> guard(m_socketMutex);
        listening = m_socket.get();
    }
    while (listening != nullptr && !isStopRequested()) {
        std::unique_ptr<Socket> accepted;
        try {
            accepted = listening->accept();
        } catch (...) {
            if (isStopRequested()) break;
            CS_Thread::sleep(kAcceptRetryMs);
            continue;
        }
        if (!accepted) continue;
        CS_ConnectionStartThread* starter =
            new (std::nothrow) CS_ConnectionStartThread(std::move(accepted), this, m_factory, m_negotiator);
        if (starter == nullptr) continue;
        // Counted before launched() lets the thread finish. An end counted first would take the
        // count from 0 to -1, and the increment back to 0 would wake no waiter.
        startThreadBegins();
        if (starter->start()) {
            starter->launched();
        } else {
            // A thread that did not start can neither delete itself nor lower the count, so both
            // are done for it here.
            delete starter;
            startThreadEnds();
        }
    }
    m_running.store(false, std::memory_order_release);
}

void CS_ConnectionServer::shutdown() {
    if (!m_connections) return;
    // A connection still being started is left to its start thread: closing it
    // while it negotiates would race the handler it is about to keep.
    waitForStartThreads();
    try {
        TObjectMapKeys<uint32_t, CS_RCPtr<CS_Connection*>> keys(*m_connections);
        for (uint32_t id : keys) {
            CS_RCPtr<CS_Connection*> connection;
            // Looked up again because a reader thread may have closed this connection since the
            // walk over the keys began.
            if (!m_connections->find(id, connection) || !connection) continue;
            // Caught for each connection, so that one failing teardown does not keep the others
            // from being stopped.
            try {
                connection->stopThread();
                connectionClosed(connection);
            } catch (...) {
                CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::processMonitor();
                csfail::situation(monitor, 0x40000009u, CS_ERR_UNKNOWN_EXCEPTION, nullptr);
            }
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::caught(csfail::processMonitor(), 0x40000009u);
        csfail::frame(monitor, 0x40000008u, L"Stack Trace: CS_ConnectionServer::shutdown()");
        csfail::report(monitor);
    }
    m_connections->clear();
}

void CS_ConnectionServer::connectionOpened(const CS_RCPtr<CS_Connection*>&) {}

void CS_ConnectionServer::connectionClosed(const CS_RCPtr<CS_Connection*>& connection) {
    CS_RCPtr<CS_Connection*> held = connection;
    if (!held || !m_connections) return;
    CS_RCPtr<CS_Connection*> registered;
    // Whoever removes the entry destroys the connection, so it happens once.
    if (m_connections->remove(held->getConnectionId(), registered)) CS_Connection::destroy(held, true);
}

// False for an empty connection, before the map exists, or when the insert is refused; the start
// thread then raises kErrNotRegistered.
bool CS_ConnectionServer::registerConnection(const CS_RCPtr<CS_Connection*>& connection) {
    CS_RCPtr<CS_Connection*> held = connection;
    if (!held || !m_connections) return false;
    return m_connections->insert(held->getConnectionId(), held);
}

void CS_ConnectionServer::startThreadBegins() {
    std::lock_guard<std::mutex> guard(m_startMutex);
    ++m_startThreads;
}

void CS_ConnectionServer::startThreadEnds() {
    std::lock_guard<std::mutex> guard(m_startMutex);
    // With two threads running the count goes 2, 1, 0, and only the step to 0 wakes the waiters.
    if (--m_startThreads == 0) m_startIdle.notify_all();
}

void CS_ConnectionServer::waitForStartThreads() {
    std::unique_lock<std::mutex> guard(m_startMutex);
    m_startIdle.wait(guard, [this] { return m_startThreads == 0; });
}
