#include "CS_ConnectionThread.h"

#include <cstdio>

#include "CS_Connection.h"
#include "CS_ConnectionListener.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "ClientLogSink.h"
#include "ProtocolHandler.h"
#include "Throwable.h"

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;

}  // namespace

CS_ConnectionThread::CS_ConnectionThread(const CS_RCPtr<CS_Connection*>& connection)
    : m_connection(connection) {}

CS_ConnectionThread::~CS_ConnectionThread() { m_connection = nullptr; }

void CS_ConnectionThread::onThreadStart() {
    CS_RCPtr<CS_Connection*> connection = m_connection;
    if (!connection) throw veltrane::Exception(CS_ERR_INVALID_STATE, nullptr);
    connection->setReaderThreadId(pthread_self());
    m_duplex = connection->enableDuplex();
}

void CS_ConnectionThread::releaseResources() {
    CS_RCPtr<CS_Connection*> connection = m_connection;
    if (connection) {
        connection->setReaderThreadId(0);
        // Only the thread that switched the mode switches it back: a reader that
        // never got duplex mode must not take it from one that did.
        if (m_duplex) connection->disableDuplex();
        m_duplex = false;
        connection->readerEnded();
    }
    m_connection = nullptr;
}

uint32_t CS_ConnectionThread::run(bool&) {
    CS_RCPtr<CS_Connection*> connection = m_connection;
    if (!connection) {
        stop(0);
        return 0;
    }
    // Reading without duplex mode would make a second reader beside a waiter
    // that reads for itself: wait for the mode first.
    if (!m_duplex) {
        m_duplex = connection->enableDuplex();
        return m_duplex ? 0 : kDuplexRetryMs;
    }
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<veltrane::ProtocolHandler*> handler = connection->getProtocolHandler();
        if (!handler) {
            // The handler went (a reconnect): this thread has nothing left to read.
            stop(0);
            return 0;
        }
        handler->run();
        return 0;
    } catch (const CS_Exception& e) {
        error = e.record(0x4000000Au, kModule, connection->getProgramMonitor());
    } catch (const SocketException& e) {
        error = connection->getProgramMonitor();
        if (CS_ProgramMonitor* m = error.get())
            m->respondToSituation(0x40000028u, kModule, CS_Connection::kErrSocketFailure, L"%hs",
                                  e.getMessage() ? e.getMessage() : "");
    } catch (const IOException& e) {
        error = connection->getProgramMonitor();
        if (CS_ProgramMonitor* m = error.get())
            m->respondToSituation(0x40000028u, kModule, CS_Connection::kErrIOFailure, L"%hs",
                                  e.getMessage() ? e.getMessage() : "");
    } catch (...) {
        error = connection->getProgramMonitor();
        if (CS_ProgramMonitor* m = error.get())
            m->respondToSituation(0x40000009u, kModule, CS_ERR_UNKNOWN_EXCEPTION);
    }
    try {
        if (!connection->claimEnd()) {
            // The connection is being closed: its closer owns the end, and the
            // failed read is only the closed socket.
            if (CS_ProgramMonitor* m = error.get()) m->threadDetach();
            stop(0);
            return 0;
        }
        if (connection->getOrigin() != CS_Connection::kOriginAccepted &&
            veltrane::ClientLogSink::get() != nullptr) {
            char line[160];
            std::snprintf(
                line, sizeof line,
                "An exception occurred in CS_Connection::run (). The connection will terminate. Last "
                "error = %d.\n",
                error ? error->getLastError() : 0);
            veltrane::ClientLogSink::write(line);
        }
        if (CS_ProgramMonitor* m = error.get()) {
            m->message(0x40000010u, kModule, L"Stack Trace: CS_Connection::run()");
            m->respondToSituation(true);
        }
    } catch (...) {
    }
    stop(0);
    endConnection(connection);
    return 0;
}

void CS_ConnectionThread::endConnection(const CS_RCPtr<CS_Connection*>& connection) {
    try {
        CS_ConnectionListener* listener = connection->takeListener();
        if (listener != nullptr) {
            listener->connectionClosed(connection);
        } else {
            CS_Connection::destroy(connection, true);
        }
    } catch (...) {
    }
}
