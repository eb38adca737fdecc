/*
 * Turns one accepted socket into a registered connection on a thread that frees itself. run()
 * holds back until launched() is called, then creates the connection, registers it with the server
 * and passes it the socket to negotiate over. A failure on the way is reported and the connection
 * taken down, and in either case the server's count of start threads is lowered at the end.
 */
#include "CS_ConnectionStartThread.h"

#include <utility>

#include "CS_Connection.h"
#include "CS_ConnectionServer.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "Socket.h"

CS_ConnectionStartThread::CS_ConnectionStartThread(std::unique_ptr<Socket> socket,
                                                   CS_ConnectionServer* server, CS_ConnectionFactory* factory,
                                                   const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator)
    : m_socket(std::move(socket)), m_server(server), m_factory(factory), m_negotiator(negotiator) {}

// The socket is still here only if it was not handed to a connection, for example when creation
// failed or there is no negotiator.
CS_ConnectionStartThread::~CS_ConnectionStartThread() {
    if (m_socket) m_socket->close();
}

void CS_ConnectionStartThread::launched() {
    std::lock_guard<std::mutex> guard(m_launchMutex);
    m_launched = true;
    // Notified under the lock, so that run() cannot wake and delete the condition variable while
    // this call still uses it.
    m_launchSignal.notify_all();
}

void CS_ConnectionStartThread::run() {
    {
        std::unique_lock<std::mutex> guard(m_launchMutex);
        m_launchSignal.wait(guard, [this] { return m_launched; });
    }
    CS_ConnectionServer* server = m_server;
    CS_RCPtr<CS_Connection*> connection;
    bool registered = false;
    try {
        if (server == nullptr) csfail::raise(CS_ERR_INVALID_STATE, csfail::processMonitor());
        if (!m_socket) csfail::raise(CS_ERR_NULL_ARGUMENT, csfail::processMonitor());
        connection = m_factory != nullptr ? m_factory->createConnection() : CS_Connection::create();
        if (!connection) csfail::raise(CS_ConnectionServer::kErrNoConnection, csfail::processMonitor());
        connection->setConnectionListener(server);
        registered = server->registerConnection(connection);
        if (!registered)
            csfail::raise(CS_ConnectionServer::kErrNotRegistered, connection->getProgramMonitor());
        // The socket and the negotiator go to the connection, which negotiates over them.
        if (m_negotiator) connection->accept(std::move(m_socket), m_negotiator);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::caught(
            connection ? connection->getProgramMonitor() : csfail::processMonitor(), 0x40000009u);
        csfail::frame(monitor, 0x40000008u, L"CS_ConnectionStartThread::run ()");
        csfail::report(monitor);
        if (connection) {
            // A registered connection must leave through the server, or its map entry would
            // outlive it.
            if (registered && server != nullptr) {
                server->connectionClosed(connection);
            } else {
                CS_Connection::destroy(connection, true);
            }
        }
    }
    connection = nullptr;
    // The server pointer was copied to a local because the members end here. The count is lowered
    // last, since the server's destructor may continue once it reaches zero.
    delete this;
    if (server != nullptr) server->startThreadEnds();
}
