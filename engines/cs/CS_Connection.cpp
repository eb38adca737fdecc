/*
 * Carries a socket connection from opening or accepting, through protocol negotiation and a reader
 * thread, to closing and release. startup() has to come first, because a connection takes its id
 * from the process-wide registry and its constructor throws without one. connect() and accept()
 * both lead to authenticate(), which obtains the protocol handler that getChannel() later asks for
 * channels. Bits in m_state record the finished stages, so a repeated connect() skips them.
 * close() ends the traffic under m_connectionLock, and destroy() adds the component's release.
 * Failures are gathered in a program monitor and leave as CS_Exception, except quiet terminations,
 * which connect() passes on unchanged.
 */
#include "CS_Connection.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "CS_Channel.h"
#include "CS_ComponentServer.h"
#include "CS_ConnectionDuplicator.h"
#include "CS_ConnectionListener.h"
#include "CS_ConnectionThread.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_ProgramMonitor.h"
#include "ClientLogSink.h"
#include "MACOSXUtil.h"
#include "ProtocolHandler.h"
#include "ProtocolNegotiator.h"
#include "Signal.h"
#include "Socket.h"
#include "SocketImpl.h"
#include "Synchronized.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "TimedMutex.h"

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
constexpr uint32_t kFlagsRecorded = 0x4000000Au;
constexpr uint32_t kFlagsDebug = 0x40000008u;
constexpr uint32_t kFlagsTrace = 0x40000010u;
constexpr uint32_t kFlagsCatchAll = 0x40000009u;
// An exception with this id asks for an end without a report: connect(), authenticate(), close()
// and failSocketStage() rethrow it as it is instead of wrapping it. accept() makes no such
// exception and turns it into a CS_Exception.
constexpr int kQuietTermination = CS_ERR_QUIET_TERMINATION;

// A null pointer given to %ls is undefined behaviour, so host names pass through here before they
// are formatted.
const wchar_t* orEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

// The host name as the client log's narrow text.
std::string narrow(const wchar_t* text) {
    if (text == nullptr || *text == 0) return std::string();
    // With a length of -1 the size returned counts the terminator. "abc" needs 4, so the string is
    // made 4 long and cut back to 3 by the strlen() below; without that cut it would carry a
    // trailing zero character.
    int needed = WideCharToMultiByte(1, 0, text, -1, nullptr, 0);
    if (needed <= 0) return std::string();
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(1, 0, text, -1, &out[0], needed);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// One line of the client log, when there is one; failures are swallowed.
void clientLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void clientLog(const char* format, ...) {
    // Tested before formatting, so nothing is formatted when there is no sink. A longer line is
    // cut by vsnprintf to 1023 characters and its terminator.
    if (veltrane::ClientLogSink::get() == nullptr) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    veltrane::ClientLogSink::write(line);
}

void setLastConnectionError(int code) {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) server->setLastError(code);
}

// An empty monitor is allowed here and in the helpers below: the report is then dropped, which
// lets error paths call them without a test of their own.
void situation(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t flags, int id) {
    if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(flags, kModule, id);
}

template <class... A>
void situation(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t flags, int id, const wchar_t* format,
               const A&... a) {
    if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(flags, kModule, id, format, a...);
}

template <class... A>
void frame(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t flags, const wchar_t* format,
           const A&... a) {
    if (CS_ProgramMonitor* m = monitor.get()) m->message(flags, kModule, format, a...);
}

void reportAndDetach(const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(true);
}

// Inside a catch block: the monitor that carries the failure on. A
// CS_Exception keeps its record; a veltrane::Exception has recorded its own id;
// anything else becomes situation 3012.
CS_RCPtr<CS_ProgramMonitor*> takeOver(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t otherFlags) {
    // The bare throw raises the exception being handled once more so that its type can be sorted
    // out. Called with no exception in flight it would end the process through std::terminate.
    try {
        throw;
    } catch (const CS_Exception& e) {
        return e.record(CS_FLAGS_CAUGHT, kModule, monitor);
    } catch (const veltrane::Exception&) {
        return monitor ? monitor : CS_ProgramMonitor::getProcessMonitor();
    } catch (...) {
        // Without a monitor of the connection's own, the process monitor carries the report, so
        // the caller has something to put into its CS_Exception.
        CS_RCPtr<CS_ProgramMonitor*> carrier = monitor ? monitor : CS_ProgramMonitor::getProcessMonitor();
        situation(carrier, otherFlags, CS_ERR_UNKNOWN_EXCEPTION);
        return carrier;
    }
}

bool isQuiet(const veltrane::Exception& e) { return e.getId() == kQuietTermination; }

}  // namespace

// --- class object ------------------------------------------------------------------

CS_ConnectionClass::CS_ConnectionClass() : CS_Class(CS_Version(4, 0, 1, 0)) {}

CS_ConnectionClass::~CS_ConnectionClass() = default;

// A peer with revision 0 is refused before the general rule is asked; from 1 on, the base class
// decides.
bool CS_ConnectionClass::isCompatible(const CS_Version& peer) {
    if (peer.getRevision() < 1) return false;
    return CS_Class::isCompatible(peer);
}

// A failed construction comes back as a null pointer and no exception reaches the caller. The
// constructor has given back its id by then.
CS_ComponentNode* CS_ConnectionClass::newInstance() {
    try {
        return new CS_Connection();
    } catch (...) {
        return nullptr;
    }
}

bool CS_ConnectionClass::release(CS_ComponentNode* component) {
    // The cast yields null both for a null component and for one of another class, and either way
    // the answer is false.
    CS_Connection* connection = dynamic_cast<CS_Connection*>(component);
    if (connection == nullptr) return false;
    // Holding a reference of our own: a fresh instance nobody took goes when it
    // drops, one that others hold lives on until they let go.
    CS_RCPtr<CS_Connection*> held(connection);
    if (!held) return false;
    // The result of destroy() does not change the answer: true means that the component was a
    // connection, not that its end went without errors.
    if (held->getIdManager() != nullptr) CS_Connection::destroy(held, true);
    return true;
}

// --- process-wide state --------------------------------------------------------------

struct CS_Connection::Registry {
    // Connections keep a shared pointer of their own to this manager, so one that outlives
    // shutdown() can still give its id back in its destructor.
    std::shared_ptr<CS_IdManager> ids;
    // The map holds counted references. A connection entered here stays alive until
    // removeFromMap() or shutdown() lets go of it, even if no one else holds it.
    TObjectMap<int32_t, CS_RCPtr<CS_Connection*>> connections{30};
};

// Allocated once and not deleted, like the slot below, so both remain usable for code that runs
// while static objects are being destroyed.
std::mutex& CS_Connection::registryMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<CS_Connection::Registry>& CS_Connection::registrySlot() {
    static std::shared_ptr<Registry>* slot = new std::shared_ptr<Registry>;
    return *slot;
}

// Returns a shared copy, so a caller can go on using the registry without the mutex even if
// shutdown() empties the slot meanwhile. The result is null before startup() and after shutdown(),
// and callers have to test it.
std::shared_ptr<CS_Connection::Registry> CS_Connection::registry() {
    std::lock_guard<std::mutex> guard(registryMutex());
    return registrySlot();
}

bool CS_Connection::startup() {
    try {
        // Built completely before it is put in the slot, so no thread can see a registry without
        // its id manager.
        auto made = std::make_shared<Registry>();
        made->ids = std::make_shared<CS_IdManager>();
        std::lock_guard<std::mutex> guard(registryMutex());
        registrySlot() = std::move(made);
        return true;
    } catch (...) {
        std::lock_guard<std::mutex> guard(registryMutex());
        // A failed start leaves no registry at all, not even one from an earlier startup(). New
        // connections then fail with CS_ERR_INVALID_STATE.
        registrySlot().reset();
        return false;
    }
}

bool CS_Connection::shutdown() {
    std::shared_ptr<Registry> old;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        // Only the move is done under the mutex. The references are dropped after it is released,
        // because a connection's destructor may run there and should not do so with the registry
        // locked. A second shutdown() finds a null pointer and does nothing.
        old = std::move(registrySlot());
    }
    // The map's references go before the map: a connection's last reference may
    // be among them.
    if (old) old->connections.clear();
    return true;
}

bool CS_Connection::findConnection(int32_t id, CS_RCPtr<CS_Connection*>& connection) {
    std::shared_ptr<Registry> r = registry();
    if (!r) return false;
    return r->connections.find(id, connection);
}

// False means either that there is no registry or that the map refused the entry. connect() and
// accept() only log a warning then and carry on, so a working connection need not be found by
// findConnection().
bool CS_Connection::enterInMap() {
    std::shared_ptr<Registry> r = registry();
    if (!r) return false;
    return r->connections.insert(static_cast<int32_t>(m_connectionId), CS_RCPtr<CS_Connection*>(this));
}

void CS_Connection::removeFromMap() {
    std::shared_ptr<Registry> r = registry();
    if (!r) return;
    CS_RCPtr<CS_Connection*> entry;
    // The entry goes only if it is this very object, so another connection stored under the same
    // id is left alone. The local reference is dropped on return and may be the last one, which is
    // why close(), connect() and destroy() hold a reference of their own around this call.
    if (r->connections.find(static_cast<int32_t>(m_connectionId), entry) && entry.get() == this)
        r->connections.remove(static_cast<int32_t>(m_connectionId));
}

// --- construction ------------------------------------------------------------------

CS_Connection::CS_Connection() {
    // The id and its manager are kept in locals until everything else has succeeded. If a later
    // step throws, the code after the catch block knows from them what to give back.
    uint32_t id = 0;
    std::shared_ptr<CS_IdManager> ids;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        std::shared_ptr<Registry> r = registry();
        if (!r || !r->ids) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
        ids = r->ids;
        try {
            m_sessionObjects = std::make_unique<TObjectMap<int32_t, void*>>(10);
        } catch (const std::bad_alloc&) {
            throw CS_Exception(CS_ERR_CREATE_FAILED, getProgramMonitor());
        }
        id = ids->allocate();
        // Zero stands for "no id" throughout: it is refused here, and the destructor frees nothing
        // when m_connectionId is 0.
        if (id == 0) throw CS_Exception(kErrNoConnectionId, getProgramMonitor());
        try {
            m_accepted = std::make_unique<Signal>();
            m_modeLock = std::make_unique<TimedMutex>();
            m_duplicator = std::make_unique<CS_ConnectionDuplicator>(*this);
        } catch (...) {
            throw CS_Exception(CS_ERR_CREATE_FAILED, getProgramMonitor());
        }
        m_ids = ids;
        m_connectionId = id;
    } catch (...) {
        failed = true;
        error = takeOver(getProgramMonitor(), kFlagsCatchAll);
    }
    if (!failed) return;
    frame(error, kFlagsDebug, L"An error occurred in CS_Connection::CS_Connection ()");
    reportAndDetach(error);
    // A constructor that throws gets no destructor call, so the id has to be freed here or it
    // would stay taken.
    if (ids && id != 0) ids->free(id);
    m_ids.reset();
    m_connectionId = 0;
    throw CS_Exception(error);
}

CS_Connection::~CS_Connection() {
    try {
        // The handler and the negotiator go before the socket, since negotiation was given that
        // socket's streams.
        m_handler = nullptr;
        m_negotiator = nullptr;
        {
            Synchronized guard(m_socketLock);
            if (m_socket) {
                if (m_socket->isConnected()) m_socket->close();
                m_socket.reset();
            }
            m_closed.store(1);
            // Sockets replaced by a later connect() or accept() were only set aside by
            // retireSocket(); those still open are closed here.
            for (auto& old : m_previousSockets) {
                if (old && old->isConnected()) old->close();
            }
            m_previousSockets.clear();
        }
        {
            std::lock_guard<std::mutex> guard(m_hostMutex);
            m_host.clear();
            m_port = 0;
        }
        if (m_ids && m_connectionId != 0) m_ids->free(m_connectionId);
        m_origin.store(kOriginNone);
    } catch (...) {
        // An exception that left a destructor would end the process, so it is reported and stops
        // here. The process monitor is used because the object is already going away.
        CS_RCPtr<CS_ProgramMonitor*> monitor = CS_ProgramMonitor::getProcessMonitor();
        frame(monitor, kFlagsTrace, L"Stack Trace: CS_Connection::~CS_Connection ()");
        reportAndDetach(monitor);
    }
}

void CS_Connection::deleteThis() { delete this; }

CS_RCPtr<CS_Connection*> CS_Connection::create() {
    CS_RCPtr<CS_Connection*> connection;
    bool failed = false;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_Connection* made = nullptr;
        try {
            made = new CS_Connection();
        } catch (...) {
            // Whatever the constructor threw is replaced by CS_ERR_CREATE_FAILED; the constructor
            // has already reported the details itself.
            throw CS_Exception(CS_ERR_CREATE_FAILED, CS_ProgramMonitor::getProcessMonitor());
        }
        // The reference is taken before initialize() and onCreate(), so that a failure in either
        // can dispose of the half-made connection by dropping it.
        connection = made;
        connection->initialize();
        connection->onCreate(CS_RCPtr<CS_Component*>(), 0, kClassName, kClassName, nullptr);
    } catch (...) {
        failed = true;
        error = takeOver(CS_ProgramMonitor::getProcessMonitor(), kFlagsCatchAll);
    }
    if (!failed) return connection;
    frame(error, kFlagsTrace, L"Stack Trace: CS_Connection::create()");
    connection = nullptr;
    throw CS_Exception(error);
}

bool CS_Connection::destroy(const CS_RCPtr<CS_Connection*>& connection, bool closeFirst) {
    // Declared before the lock below on purpose of order: locals are destroyed in reverse, so
    // m_destroyMutex is unlocked before this reference, possibly the last, is dropped. The other
    // way round the mutex could be gone when it is unlocked.
    CS_RCPtr<CS_Connection*> held = connection;
    CS_RCPtr<CS_ProgramMonitor*> error;
    bool failed = false;
    std::unique_lock<std::recursive_mutex> once;
    try {
        if (!held) throw CS_Exception(CS_ERR_INVALID_STATE, CS_ProgramMonitor::getProcessMonitor());
        // The reader thread that saw the end and the owner may both come here.
        once = std::unique_lock<std::recursive_mutex>(held->m_destroyMutex);
        // The second caller waits for the first to finish and then gets true, even if the first
        // one failed. The mutex is recursive, so a destroy() reached again on the same thread also
        // ends here instead of blocking itself.
        if (held->m_destroyed) return true;
        held->m_destroyed = true;
        if (closeFirst && held->getState() != kStateClosed) held->close();
        // A failed release does not cut the work short: the handler is still closed and the map
        // entry still removed, and only the result becomes false.
        if (!held->release(kReleaseLocal, 5)) {
            failed = true;
            error = held->getProgramMonitor();
        }
        CS_RCPtr<veltrane::ProtocolHandler*> handler = held->m_handler;
        if (handler) handler->close();
        held->removeFromMap();
    } catch (...) {
        failed = true;
        error = takeOver(held ? held->getProgramMonitor() : CS_ProgramMonitor::getProcessMonitor(),
                         kFlagsCatchAll);
    }
    if (!failed) return true;
    frame(error, kFlagsTrace, L"Stack Trace: CS_Connection::destroy ()");
    reportAndDetach(error);
    return false;
}

// --- connecting ----------------------------------------------------------------------

void CS_Connection::connect(const wchar_t* host, int32_t port,
                            const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator) {
    // Keeps the object alive to the end of the call, since removeFromMap() and close() below may
    // drop the last other reference.
    CS_RCPtr<CS_Connection*> self(this);
    if (!enterInMap()) logWarning(kErrNotInMap, nullptr);
    CS_RCPtr<CS_ProgramMonitor*> error;
    // A closed connection runs every stage again.
    uint32_t closed = kStateClosed;
    // Only an exact kStateClosed is replaced. With any other value the exchange does nothing, and
    // the stage bits already set stay valid.
    m_state.compare_exchange_strong(closed, kStateMade);
    try {
        if ((m_state.load() & kStateSocketConfigured) == 0) {
            CS_RCPtr<veltrane::ProtocolNegotiator*> offered = negotiator;
            // Without a negotiator the options are 0, so the required option bit is missing and
            // openSocket() throws kErrNoPlainTransport before it makes a socket.
            connect(host, port, offered ? offered->getOptions() : 0u);
        }
        if ((m_state.load() & kStateAuthenticated) == 0) authenticate(host, port, negotiator);
        m_state.fetch_or(kStateConnected);
        return;
    } catch (const veltrane::Exception& e) {
        if (isQuiet(e)) {
            // Passed on untouched: the owner keeps the connection until it lets
            // go of it. Only the map's reference goes, so that letting go ends it.
            removeFromMap();
            throw;
        }
        // Taken before close() below, because close() replaces the connection's program monitor
        // with an empty one and the record of the failure would no longer be reachable through it.
        error = takeOver(getProgramMonitor(), kFlagsCatchAll);
    } catch (...) {
        error = takeOver(getProgramMonitor(), kFlagsCatchAll);
    }
    close();
    frame(error, kFlagsDebug, L"Stack Trace: CS_Connection::connect (host = %ls, port = %d)", orEmpty(host),
          port);
    throw CS_Exception(error);
}

void CS_Connection::accept(std::unique_ptr<Socket> socket,
                           const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_Connection*> self(this);
    if (!enterInMap()) logWarning(kErrNotInMap, nullptr);
    CS_RCPtr<CS_ProgramMonitor*> error;
    std::wstring peer;
    int32_t port = 0;
    try {
        if (!socket) throw CS_Exception(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        // A socket from an earlier use is set aside first, so that the assignment below does not
        // destroy it.
        retireSocket();
        // Address and port are read before the socket is moved into the member, because the local
        // pointer is empty afterwards.
        peer = UTL_String(socket->getInetAddress().getHostAddress()).getWideChars();
        port = socket->getPort();
        {
            Synchronized guard(m_socketLock);
            m_socket = std::move(socket);
        }
        m_origin.store(kOriginAccepted);
        // An accepted socket is already made and connected, so both stages are marked as done
        // without openSocket() and checkSocket(). Option setting and authentication still follow.
        m_state.fetch_or(kStateSocketMade | kStateSocketChecked);
        configureSocket(peer.c_str(), port, 0, false);
        authenticate(peer.c_str(), port, negotiator);
        m_state.fetch_or(kStateConnected);
        return;
    } catch (...) {
        error = takeOver(getProgramMonitor(), kFlagsCatchAll);
    }
    close();
    frame(error, kFlagsDebug, L"Stack Trace: CS_Connection::accept (host = %ls, port = %d)", peer.c_str(),
          port);
    throw CS_Exception(error);
}

// Runs the socket stages whose bit is missing, in order. A failure in any of them goes to
// failSocketStage(), which ends by throwing, so a normal return means that the socket is
// configured.
void CS_Connection::connect(const wchar_t* host, int32_t port, uint32_t options) {
    try {
        if ((m_state.load() & kStateSocketMade) == 0) openSocket(host, port, options);
        if ((m_state.load() & kStateSocketChecked) == 0) {
            checkSocket();
            m_state.fetch_or(kStateSocketChecked);
        }
        if ((m_state.load() & kStateSocketConfigured) == 0) configureSocket(host, port, options, true);
    } catch (...) {
        failSocketStage(host, port);
    }
}

// The old socket is neither closed nor destroyed here but kept until the destructor. A raw pointer
// handed out earlier by getSocket() therefore does not dangle when the connection is opened anew.
void CS_Connection::retireSocket() {
    Synchronized guard(m_socketLock);
    if (m_socket) m_previousSockets.push_back(std::move(m_socket));
}

void CS_Connection::openSocket(const wchar_t* host, int32_t port, uint32_t options) {
    retireSocket();
    m_origin.store(kOriginClient);
    clientLog("Attempting to connect to %s on port %d with options 0x%x.\n", narrow(host).c_str(), port,
              options);
    char narrowHost[kMaxNarrowHost];
    const char* target = nullptr;
    if (host != nullptr && *host != 0) {
        // The size includes the terminator, so a name that needs exactly kMaxNarrowHost characters
        // still fits, and one more is refused with kErrHostNameTooLong. Without a host, target
        // stays null.
        int needed = WideCharToMultiByte(1, 0, host, -1, nullptr, 0);
        if (needed <= 0 || static_cast<size_t>(needed) > kMaxNarrowHost)
            throw CS_Exception(kErrHostNameTooLong, getProgramMonitor());
        WideCharToMultiByte(1, 0, host, -1, narrowHost, static_cast<int>(kMaxNarrowHost));
        target = narrowHost;
    }
    if ((options & kRequiredOption) == 0) throw CS_Exception(kErrNoPlainTransport, getProgramMonitor());
    // Constructed outside the lock, so other threads asking for the socket or its addresses do not
    // wait for the constructor. Only the hand-over is locked, and the stage bit follows once the
    // member is set.
    auto socket = std::make_unique<Socket>(target, port);
    {
        Synchronized guard(m_socketLock);
        m_socket = std::move(socket);
    }
    m_state.fetch_or(kStateSocketMade);
}

void CS_Connection::checkSocket() {
    Synchronized guard(m_socketLock);
    if (!m_socket) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
    if (m_socket->isConnected()) return;
    SocketImpl* impl = m_socket->getImpl();
    // An unconnected socket with an error code, say 111, is reported through
    // RaiseSocketException(111). With code 0, or without an implementation object, there is
    // nothing to report and the attempt ends as a quiet termination.
    int code = impl != nullptr ? impl->getLastError() : 0;
    if (code == 0) throw veltrane::Exception(kQuietTermination, nullptr);
    impl->RaiseSocketException(code);
}

void CS_Connection::configureSocket(const wchar_t* host, int32_t port, uint32_t options, bool log) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    bool anyFailed = false;
    {
        Synchronized guard(m_socketLock);
        if (!m_socket) throw CS_Exception(CS_ERR_INVALID_STATE, monitor);
        // Each option has its own try block, so a refused no-delay setting does not keep the
        // linger setting from being tried. Each failure is recorded by itself and summed up once
        // below.
        try {
            m_socket->setTcpNoDelay(true);
        } catch (const Throwable&) {
            anyFailed = true;
            situation(monitor, kFlagsRecorded, kErrNoDelay);
        } catch (...) {
            anyFailed = true;
            situation(monitor, kFlagsRecorded, CS_ERR_UNKNOWN_EXCEPTION);
        }
        try {
            m_socket->setSoLinger(true, kLingerSeconds);
        } catch (const Throwable&) {
            anyFailed = true;
            situation(monitor, kFlagsRecorded, kErrLinger);
        } catch (...) {
            anyFailed = true;
            situation(monitor, kFlagsRecorded, CS_ERR_UNKNOWN_EXCEPTION);
        }
    }
    // The connection is used all the same.
    if (anyFailed) situation(monitor, kFlagsRecorded, kErrSocketOptions);
    if (log)
        clientLog("Connected to %s on port %d with options 0x%x.\n", narrow(host).c_str(), port, options);
    // Takes back the 1 that an earlier close() stored, so that a reopened connection no longer
    // counts as closed.
    m_closed.store(0, std::memory_order_release);
    m_state.fetch_or(kStateSocketConfigured);
}

// Used while another failure is being handled; an exception from the close itself would take the
// place of the one worth reporting.
void CS_Connection::closeSocketQuietly() {
    try {
        Synchronized guard(m_socketLock);
        if (m_socket) m_socket->close();
    } catch (...) {
    }
}

void CS_Connection::failSocketStage(const wchar_t* host, int32_t port) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    CS_RCPtr<CS_ProgramMonitor*> error = monitor ? monitor : CS_ProgramMonitor::getProcessMonitor();
    try {
        // Like takeOver(), this may only be called from a catch block. The handlers below sort the
        // failure into a situation and, for network errors, into the server's last connection
        // error.
        throw;
    } catch (const UnknownHostException& e) {
        setLastConnectionError(kLastErrorUnknownHost);
        situation(error, kFlagsRecorded, kErrUnknownHost, L"%hs", e.getMessage() ? e.getMessage() : "");
    } catch (const SocketException& e) {
        const char* message = e.getMessage() ? e.getMessage() : "";
        // The whole text has to match here, while the unreachable host below is found anywhere in
        // the message. An IOException saying "connect failed: EHOSTUNREACH" is thus filed as
        // kErrHostUnreachable, and one without that word as kErrIOFailure.
        if (std::strcmp(message, "Connection reset by peer") == 0) {
            setLastConnectionError(kLastErrorReset);
            situation(error, kFlagsRecorded, kErrConnectionReset);
        } else {
            setLastConnectionError(kLastErrorNotResponding);
            situation(error, kFlagsRecorded, kErrSocketFailure, L"%hs", message);
        }
    } catch (const IOException& e) {
        const char* message = e.getMessage() ? e.getMessage() : "";
        if (std::strstr(message, "EHOSTUNREACH") != nullptr) {
            setLastConnectionError(kLastErrorUnreachable);
            situation(error, kFlagsRecorded, kErrHostUnreachable, L"%hs", message);
        } else {
            setLastConnectionError(kLastErrorNotResponding);
            situation(error, kFlagsRecorded, kErrIOFailure, L"%hs", message);
        }
    } catch (const CS_Exception& e) {
        error = e.record(CS_FLAGS_CAUGHT, kModule, monitor);
    } catch (const veltrane::Exception& e) {
        // A quiet termination leaves before closeSocketQuietly(), so its socket is not closed
        // here. Other exceptions of this type add no situation and go on to the common end below.
        if (isQuiet(e)) throw;
    } catch (...) {
        situation(error, kFlagsCatchAll, CS_ERR_UNKNOWN_EXCEPTION);
    }
    closeSocketQuietly();
    frame(error, kFlagsDebug, L"Stack Trace: CS_Connection::connect (host = %ls, port = %d)", orEmpty(host),
          port);
    throw CS_Exception(error);
}

void CS_Connection::authenticate(const wchar_t* host, int32_t port,
                                 const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Host and port are noted on the first pass only. While m_negotiator is set, later passes
        // keep the values already stored.
        if (!m_negotiator) {
            if (!hasSocket() || m_handler) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
            try {
                std::lock_guard<std::mutex> guard(m_hostMutex);
                m_host = orEmpty(host);
                m_port = port;
            } catch (...) {
                // The host name serves for display and logging here, so failing to store it does
                // not stop the authentication.
                veltrane::logError(L"Failed to set connection parameters.");
            }
            m_negotiator = negotiator;
        }
        // The argument is used, not the stored negotiator: passing null fails even when an earlier
        // pass left one in m_negotiator.
        CS_RCPtr<veltrane::ProtocolNegotiator*> current = negotiator;
        if (!current) throw CS_Exception(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        InputStream* input = nullptr;
        OutputStream* output = nullptr;
        {
            Synchronized guard(m_socketLock);
            if (!m_socket) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
            input = m_socket->getInputStream();
            output = m_socket->getOutputStream();
        }
        // Negotiation runs without the socket lock, so close() can still take that lock and shut
        // the socket while this call is waiting for the peer.
        CS_RCPtr<veltrane::ProtocolHandler*> handler =
            current->negotiate(this, input, output, nullptr, nullptr);
        if (!handler) throw CS_Exception(CS_ERR_CREATE_FAILED, getProgramMonitor());
        // Set before the reader thread starts and before the listener is told, so that a
        // getChannel() from either of them finds a handler.
        m_handler = handler;
        startThread();
        CS_ConnectionListener* listener = nullptr;
        {
            Synchronized guard(m_listenerLock);
            listener = m_listener;
        }
        // Called without the listener lock, so the listener may take its time or replace itself.
        // If it throws, the authentication counts as failed although the reader thread is running;
        // connect() and accept() then stop that thread through close().
        if (listener != nullptr) listener->connectionOpened(CS_RCPtr<CS_Connection*>(this));
        m_state.fetch_or(kStateAuthenticated);
        return;
    } catch (const veltrane::Exception& e) {
        if (isQuiet(e)) {
            // Both are cleared on failure because the next attempt insists on having no handler
            // while m_negotiator is empty.
            m_handler = nullptr;
            m_negotiator = nullptr;
            throw;
        }
        error = takeOver(getProgramMonitor(), kFlagsCatchAll);
    } catch (...) {
        error = takeOver(getProgramMonitor(), kFlagsCatchAll);
    }
    frame(error, kFlagsDebug, L"Stack Trace: CS_Connection::authenticate (host = %ls, port = %d)",
          orEmpty(host), port);
    m_handler = nullptr;
    m_negotiator = nullptr;
    throw CS_Exception(error);
}

bool CS_Connection::close() {
    // Declared before the lock so that it is dropped after the unlock: removeFromMap() may give up
    // the last other reference, and the lock is a member of this object.
    CS_RCPtr<CS_Connection*> self(this);
    Synchronized guard(m_connectionLock);
    if (m_state.load() == kStateClosed) return true;
    // From here on a failing reader thread leaves the end to us.
    claimEnd();
    // Resets m_closing on every way out, a rethrown quiet termination included. It is destroyed
    // before the lock is released, so a thread that gets the lock afterwards finds the flag
    // already cleared.
    struct Closing {
        std::atomic<bool>& flag;
        explicit Closing(std::atomic<bool>& f) : flag(f) { flag.store(true, std::memory_order_release); }
        ~Closing() { flag.store(false, std::memory_order_release); }
    } closing(m_closing);
    try {
        // A second connection this one owns goes with it.
        if (m_duplicator) m_duplicator->connectionClosing();
        deleteClassVersionMap();
        // From here on the connection has no monitor of its own, so a caller with a failure to
        // report has to fetch it before calling close().
        setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 2);
        {
            Synchronized socketGuard(m_socketLock);
            if (m_socket && m_socket->isConnected()) m_socket->close();
        }
        m_closed.store(1, std::memory_order_release);
        removeFromMap();
        stopThread();
        // The client log is the client's; a connection that never got as far as
        // its host has nothing to close there.
        const std::wstring host = getHostName();
        if (m_origin.load() != kOriginAccepted && !host.empty())
            clientLog("Closing the connection to %s.\n", narrow(host.c_str()).c_str());
        // Stored last and as a whole value, which also wipes the stage bits. If a step above
        // throws, the state is not kStateClosed, the result is false and another close() tries
        // again. A false from stopThread() does not hold it back.
        m_state.store(kStateClosed);
    } catch (const veltrane::Exception& e) {
        if (isQuiet(e)) throw;
        addDebug(L"An error occurred while closing the connection.");
    } catch (...) {
        addError(L"Caught a generic exception while closing the connection.");
    }
    return m_state.load() == kStateClosed;
}

CS_ConnectionListener* CS_Connection::setConnectionListener(CS_ConnectionListener* listener) {
    Synchronized guard(m_listenerLock);
    CS_ConnectionListener* previous = m_listener;
    m_listener = listener;
    return previous;
}

CS_ConnectionListener* CS_Connection::takeListener() {
    Synchronized guard(m_listenerLock);
    // Read and cleared under one lock, so of two threads ending the connection only one gets the
    // listener and can notify it.
    CS_ConnectionListener* listener = m_listener;
    m_listener = nullptr;
    return listener;
}

// --- the component's slots ---------------------------------------------------------------

CS_RCPtr<CS_Channel*> CS_Connection::getChannel(bool) {
    if (m_closing.load(std::memory_order_acquire)) {
        // Waits for the close that is running.
        Synchronized guard(m_connectionLock);
    }
    CS_RCPtr<veltrane::ProtocolHandler*> handler = m_handler;
    // close() leaves m_handler in place, so a handler alone does not prove that the connection is
    // usable; isClosed() has to be asked as well. The local reference keeps the handler alive
    // while it is used.
    if (!handler || isClosed()) return CS_RCPtr<CS_Channel*>();
    CS_RCPtr<CS_ConnectionThread*> thread = m_thread;
    // A reader thread that has been told to stop also means no new channels, even before the
    // connection is marked closed.
    if (thread && thread->isStopRequested()) return CS_RCPtr<CS_Channel*>();
    return handler->getChannel();
}

bool CS_Connection::releaseChannel(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<veltrane::ProtocolHandler*> handler = m_handler;
    if (!handler) return false;
    return handler->unlockChannel(channel);
}

bool CS_Connection::addSessionObject(int32_t key, void* object) {
    // Keys start at 1 and null objects are refused, so a successful find does not yield a null
    // pointer. The map stores plain pointers and does not manage the objects' lifetime.
    if (key <= 0 || object == nullptr || !m_sessionObjects) return false;
    return m_sessionObjects->insert(key, object);
}

bool CS_Connection::findSessionObject(int32_t key, void*& object) {
    if (key <= 0 || !m_sessionObjects) return false;
    return m_sessionObjects->find(key, object);
}

bool CS_Connection::removeSessionObject(int32_t key, void*& object) {
    if (key <= 0 || !m_sessionObjects) return false;
    return m_sessionObjects->remove(key, object);
}

bool CS_Connection::canReceiveAnswers() {
    if (!CS_Component::canReceiveAnswers()) return false;
    // Answers need duplex mode, where a reader thread takes the input. That thread itself is
    // excluded: it would be waiting for an answer that it has to read.
    return getMode() == kDuplex && !isReaderThread();
}

// This and the next few methods pass straight on to the duplicator. It needs no test, because the
// constructor throws if it cannot be made.
void CS_Connection::processRequest(CS_InRequest& request) { m_duplicator->processRequest(request); }

bool CS_Connection::releaseRemote(int32_t reason) { return m_duplicator->releaseRemote(reason); }

int32_t CS_Connection::setDisconnectOption(int32_t value) { return m_duplicator->setDisconnectOption(value); }

int32_t CS_Connection::getDisconnectOption() { return m_duplicator->getDisconnectOption(); }

CS_RCPtr<CS_Connection*> CS_Connection::duplicate(uint32_t timeoutMs) {
    return m_duplicator->duplicate(timeoutMs);
}

bool CS_Connection::reconnect(const wchar_t* host) { return m_duplicator->reconnect(host); }

// Fills in whichever of the two ranges, a to b and c to d, the caller left at 0. With ids from 1
// to 1000, a = 5, c = 0, d = 0 and 41 as the last child, d becomes 1000 and c becomes 42. Without
// children the same call gives c = 1 and d = 1000.
bool CS_Connection::getIdRanges(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    CS_IdManager* ids = getIdManager();
    if (ids == nullptr) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
    const uint32_t minimum = ids->getMinimum();
    const uint32_t maximum = ids->getMaximum();
    const bool aGiven = a != 0;
    // When a is 0 the first range becomes the full one and d is left as it came, even if it is 0.
    if (!aGiven) {
        a = minimum;
        b = maximum;
    } else if (d == 0) {
        d = maximum;
    }
    if (c == 0) {
        std::vector<int32_t> children;
        int32_t count = enumChildren(children);
        if (count > 0) {
            // Takes the child listed last, not the largest id, so the result relies on the order
            // in which enumChildren() delivers them.
            c = static_cast<uint32_t>(children.back()) + 1;
        } else if (aGiven) {
            c = minimum;
            d = maximum;
        }
    }
    return true;
}

// --- CS_ChannelConnection ------------------------------------------------------------------

int32_t CS_Connection::getMode() { return m_duplex.load(std::memory_order_acquire) ? kDuplex : kHalfDuplex; }

// A result of 0 means the lock is held and has to be given back with unlockMode(); on any other
// result it must not be. While it is held the mode cannot change, since enableDuplex() and
// disableDuplex() take the same lock.
int CS_Connection::lockMode(int32_t& mode, uint32_t timeoutMs) {
    mode = 0;
    int result = m_modeLock->lock(timeoutMs);
    if (result == 0) mode = m_duplex.load(std::memory_order_acquire) ? kDuplex : kHalfDuplex;
    return result;
}

void CS_Connection::unlockMode() { m_modeLock->unlock(); }

bool CS_Connection::isReaderThread() {
    pthread_t reader = m_readerThreadId.load(std::memory_order_acquire);
    // Zero means that no reader thread is recorded, and then no thread counts as the reader.
    return reader != 0 && pthread_equal(reader, pthread_self());
}

UTL_String CS_Connection::getHostAddress() {
    Synchronized guard(m_socketLock);
    if (!m_socket) return UTL_String("");
    return m_socket->getInetAddress().getHostAddress();
}

// --- reader thread and mode ----------------------------------------------------------------

void CS_Connection::startThread() {
    // close() claims the end of the connection; a reopened one has to start unclaimed, or a later
    // failure of its reader would find the end already taken.
    m_endClaimed.store(false, std::memory_order_release);
    CS_RCPtr<CS_ConnectionThread*> thread(new CS_ConnectionThread(CS_RCPtr<CS_Connection*>(this)));
    m_thread = thread;
    // Counted before start(), so the new thread is already included when it begins to run. If
    // start() throws, the catch block takes the count and the reference back.
    m_readers.fetch_add(1, std::memory_order_acq_rel);
    try {
        thread->start();
    } catch (...) {
        m_readers.fetch_sub(1, std::memory_order_acq_rel);
        m_thread = nullptr;
        throw;
    }
}

bool CS_Connection::stopThread() {
    int32_t mode = 0;
    int result = lockMode(mode, veltrane::TimeScale::scaled(kModeLockTimeoutMs));
    if (result != 0) {
        // Without the lock the thread is not stopped and m_thread stays set; close() finishes
        // nevertheless.
        logWarning(L"Failed to lock the connection mode while stopping the connection's thread (Error: %d).",
                   result);
        return false;
    }
    // Also a thread still waiting to switch to duplex mode: it must not start
    // reading once the connection is gone.
    CS_RCPtr<CS_ConnectionThread*> thread = m_thread;
    if (thread) {
        // Requested while the mode lock is held, so no switch to duplex can slip in between
        // looking up the thread and telling it to stop.
        thread->stop(0);
        m_thread = nullptr;
    }
    unlockMode();
    return true;
}

bool CS_Connection::enableDuplex() {
    int32_t mode = 0;
    int result = lockMode(mode, veltrane::TimeScale::scaled(kModeLockTimeoutMs));
    if (result != 0) {
        veltrane::Exception failure(L"Failed to acquire the connection's mode lock (Error: %d).", result);
        (void)failure;
        logDebug(L"Failed to enable the connection's duplex mode.");
        return false;
    }
    bool switched = false;
    try {
        // Asking for the mode that is already set counts as a failure and returns false. The
        // exception goes no further than the catch block below, so unlockMode() is reached in both
        // cases; disableDuplex() works the same way round.
        if (mode == kDuplex) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
        m_duplex.store(true, std::memory_order_release);
        switched = true;
    } catch (...) {
        logDebug(L"Failed to enable the connection's duplex mode.");
    }
    unlockMode();
    return switched;
}

bool CS_Connection::disableDuplex() {
    int32_t mode = 0;
    int result = lockMode(mode, veltrane::TimeScale::scaled(kModeLockTimeoutMs));
    if (result != 0) {
        veltrane::Exception failure(L"Failed to acquire the connection's mode lock (Error: %d).", result);
        (void)failure;
        logDebug(L"Failed to disable the connection's duplex mode.");
        return false;
    }
    bool switched = false;
    try {
        if (mode == kHalfDuplex) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
        m_duplex.store(false, std::memory_order_release);
        switched = true;
    } catch (...) {
        logDebug(L"Failed to disable the connection's duplex mode.");
    }
    unlockMode();
    return switched;
}

// --- accessors -------------------------------------------------------------------------------

bool CS_Connection::getOptions(uint32_t& options) {
    CS_RCPtr<veltrane::ProtocolHandler*> handler = m_handler;
    // On false the caller's options are left untouched.
    if (!handler) return false;
    options = handler->getOptions();
    return true;
}

bool CS_Connection::hasSocket() {
    Synchronized guard(m_socketLock);
    return static_cast<bool>(m_socket);
}

// The pointer is used after the lock is gone, which works because the connection keeps its
// sockets, replaced ones too, until its destructor. It must not outlive the connection or be
// deleted by the caller.
Socket* CS_Connection::getSocket() {
    Synchronized guard(m_socketLock);
    return m_socket.get();
}

int CS_Connection::getSocketDescriptor() {
    Synchronized guard(m_socketLock);
    // Zero stands for "no descriptor", and the callers here treat values of 0 and below alike.
    if (!m_socket || m_socket->getImpl() == nullptr) return 0;
    return m_socket->getImpl()->getFileDescriptor();
}

bool CS_Connection::waitReadable(uint32_t waitMs) {
    const int fd = getSocketDescriptor();
    // Without a descriptor to poll, the base class decides how to wait.
    if (fd <= 0) return CS_ChannelConnection::waitReadable(waitMs);
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN;
    // A closed or failed socket counts as readable: the read that follows tells.
    int result = ::poll(&entry, 1, static_cast<int>(waitMs));
    return result != 0;
}

bool CS_Connection::canWaitForInput() { return getSocketDescriptor() > 0; }

// Tells a finished input from one that still has data. If the peer sent 12 bytes and then closed,
// poll reports the socket readable with 12 pending and the answer is false; once they are read, it
// is readable with 0 pending and the answer is true.
bool CS_Connection::inputEnded() {
    Synchronized guard(m_socketLock);
    if (!m_socket || m_socket->getImpl() == nullptr) return false;
    const int fd = m_socket->getImpl()->getFileDescriptor();
    if (fd <= 0) return false;
    pollfd entry{};
    entry.fd = fd;
    entry.events = POLLIN;
    // A timeout of 0 returns at once, which is why the lock can be held across the call. Nothing
    // to report, or a failing poll, means that the end has not been seen.
    if (::poll(&entry, 1, 0) <= 0) return false;
    int pending = 0;
    // If the number of waiting bytes cannot be asked for, the input is taken as ended.
    if (::ioctl(fd, FIONREAD, &pending) != 0) return true;
    return pending == 0;
}

UTL_String CS_Connection::getLocalHostAddress() {
    Synchronized guard(m_socketLock);
    if (!m_socket) return UTL_String("");
    return m_socket->getLocalAddress().getHostAddress();
}

ZV_InetAddress CS_Connection::getPeerAddress() {
    Synchronized guard(m_socketLock);
    if (!m_socket) return ZV_InetAddress();
    return m_socket->getInetAddress();
}

ZV_InetAddress CS_Connection::getLocalAddress() {
    Synchronized guard(m_socketLock);
    if (!m_socket) return ZV_InetAddress();
    return m_socket->getLocalAddress();
}

uint16_t CS_Connection::getPort() {
    Synchronized guard(m_socketLock);
    // Port numbers fit into 16 bits; 0 means that there is no socket.
    return m_socket ? static_cast<uint16_t>(m_socket->getPort()) : 0;
}

uint16_t CS_Connection::getLocalPort() {
    Synchronized guard(m_socketLock);
    return m_socket ? static_cast<uint16_t>(m_socket->getLocalPort()) : 0;
}

int64_t CS_Connection::getInputBitRate() {
    CS_RCPtr<veltrane::ProtocolHandler*> handler = m_handler;
    if (!handler) return 0;
    // The rate belongs to a channel, so it is 0 both before negotiation and when the handler has
    // no channel to give.
    CS_RCPtr<CS_Channel*> channel = handler->getChannel();
    return channel ? channel->getInputBitRate() : 0;
}

std::wstring CS_Connection::getHostName() {
    // Returns a copy made under the lock, since authenticate() may be writing the name. It is
    // empty until authenticate() has stored one, and close() uses that to leave out its log line.
    std::lock_guard<std::mutex> guard(m_hostMutex);
    return m_host;
}

int32_t CS_Connection::getHostPort() {
    std::lock_guard<std::mutex> guard(m_hostMutex);
    return m_port;
}
