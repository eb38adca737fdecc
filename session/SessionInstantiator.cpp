/*
 * Takes one client session from the first contact with the host to its close, as a chain of steps
 * that run calls in a fixed order. Each step uses objects that the step before it left in the
 * members, and m_state records how far the chain has come, so a run that timed out can be repeated
 * and goes on at the wait. The close is reported through connectionClosed, which only sets
 * m_closeSignal; the thread inside waitForClose does the rest. Errors are thrown by the steps and
 * turned into result codes in run.
 */
#include "SessionInstantiator.h"

#include <cstdio>
#include <cwchar>
#include <exception>
#include <new>
#include <string>

#include "CS_Bridge.h"
#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "CS_ProgramMonitor_c.h"
#include "ClientLogManager.h"
#include "DisplayOptions.h"
#include "Logger.h"
#include "Pinger_c.h"
#include "ProtocolHandler.h"
#include "SessionParameters.h"
#include "Session_c.h"
#include "Signal.h"
#include "TQPClientNegotiator.h"
#include "VeltraneException.h"
#include "ZEpbr.h"
#include "zvCD_SecurityMsgCourierMacSDL.h"

namespace {

constexpr int kWaitTimeout = 258;
constexpr size_t kMaxLoggedHost = 255;
constexpr int kFullProductName = 29;

// Each byte becomes one wide character of the same value; nothing is decoded, so the UTF-8 pair C3
// A9 becomes two characters. Going through unsigned char keeps bytes from 0x80 up from turning
// negative.
std::wstring widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (unsigned char c : text) wide += static_cast<wchar_t>(c);
    return wide;
}

// Gives an empty pointer when the node is null or not a CS_ClassFactory. Callers test what they
// cast from the result, so both cases end in their own error text.
CS_RCPtr<CS_Component*> makeThroughFactory(const CS_RCPtr<CS_ClassFactoryNode*>& node) {
    auto* factory = dynamic_cast<CS_ClassFactory*>(node.get());
    if (factory == nullptr) return CS_RCPtr<CS_Component*>();
    return factory->newInstance(0);
}

}  // namespace

// The process monitor in force now is kept for releaseAll to put back. resetAttempt uses
// m_closeSignal, so the signal has to exist before the body runs.
SessionInstantiator::SessionInstantiator()
    : CS_Class(CS_Version(4, 0, 13, 0)),
      m_savedMonitor(CS_ProgramMonitor::getProcessMonitor()),
      m_courier(new zvCD_SecurityMsgCourierMacSDL()),
      m_closeSignal(new Signal()) {
    resetAttempt();
}

SessionInstantiator::~SessionInstantiator() {
    m_session = nullptr;
    m_pinger = nullptr;
    m_bridge = nullptr;
    m_monitor = nullptr;
    m_negotiator = nullptr;
    m_connection = nullptr;
    m_savedMonitor = nullptr;
}

void SessionInstantiator::log(const char* text) {
    if (m_clientLog) m_clientLog->log(text);
}

void SessionInstantiator::fail(const wchar_t* text) { throw veltrane::Exception(L"%ls", text); }

// Clears what one attempt builds, including a close signal left set by an earlier attempt, which
// would otherwise end the next wait too early. The saved monitor and the courier stay, as they
// serve the whole life of the object.
void SessionInstantiator::resetAttempt() {
    m_closeSignal->reset();
    m_connection = nullptr;
    m_session = nullptr;
    m_monitor = nullptr;
    m_pinger = nullptr;
    m_negotiator = nullptr;
    m_bridge = nullptr;
    m_clientLog.reset();
    m_state = 0;
    m_host.clear();
    m_port = 0;
    m_compression = 1;
    m_result = 0;
}

// The arguments other than closeTimeoutMs are used only while m_state is 0. Example: the wait
// times out, the result is 128 and the state stays 0x17 (0x01 + 0x02 + 0x04 + 0x10); the next run
// skips four steps and waits again with the stored host and parameters.
uint64_t SessionInstantiator::run(const char* host, int32_t port, uint8_t compression, int argc,
                                  const char* const* argv, SessionParameters* parameters,
                                  uint8_t reconnecting, uint32_t closeTimeoutMs) {
    uint64_t value = 0;
    bool failed = false;
    uint64_t failure = kResultFailed;
    try {
        if ((m_state & ~static_cast<uint32_t>(kKnownStates)) != 0) fail(L"Client state is invalid.");
        if (m_state == 0) openConnection(host, port, compression, argc, argv, parameters, reconnecting);
        if ((m_state & kConnected) == 0) connect();
        if ((m_state & kMonitorMade) == 0) createProgramMonitor();
        if ((m_state & kSessionReady) == 0) initializeSession();
        if ((m_state & kSessionClosed) == 0) {
            value = waitForClose(closeTimeoutMs);
            if ((m_state & kSessionClosed) != 0) m_result = value;
        }
        if ((m_state & kSessionClosed) != 0) releaseAll();
    } catch (const veltrane::Exception& e) {
        failed = true;
        // This way out skips releaseAll: m_state and the objects stay as the throwing step left
        // them.
        if (e.getId() == kErrQuietTermination) {
            veltrane::logThreadDetach();
            return kResultQuiet;
        }
        // Without this the next attempt would ask for the same bridge target again.
        // clearReconnectionData leaves sessionFlags alone, so the flag can still be tested after
        // it: bit 0x1 unset gives 256 instead of 0.
        if (e.getId() == kErrBridgeTarget && m_parameters != nullptr) {
            m_parameters->clearReconnectionData();
            if ((m_parameters->sessionFlags & 0x1) == 0) failure = kResultNotClosed;
        }
    } catch (const std::exception&) {
        // Any other failure (memory, say) must not leave a half-built session behind.
        failed = true;
    } catch (...) {
        failed = true;
    }
    if (failed) {
        releaseAll();
        veltrane::logError(L"An error occurred in SessionInstantiator::run ()");
        return failure;
    }
    return value != 0 ? value : m_result;
}

void SessionInstantiator::openConnection(const char* host, int32_t port, uint8_t compression, int argc,
                                         const char* const* argv, SessionParameters* parameters,
                                         uint8_t reconnecting) {
    resetAttempt();
    m_host = host != nullptr ? host : "";
    m_port = port;
    m_compression = compression;
    m_argv = argv;
    m_argc = argc;
    m_parameters = parameters;
    m_reconnecting = reconnecting;
    // Whole words only, as for the display options: "-tls 10" or a remote
    // program's own "-tls 1" after " -r " must not switch TLS on.
    bool tlsOnly = false;
    if (parameters != nullptr) {
        std::string line;
        line.reserve(parameters->commandLine.size());
        // Characters beyond ASCII become '?' instead of being cut to their low byte, since U+012D
        // would turn into '-' that way and could begin an option.
        for (wchar_t c : parameters->commandLine) line.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        tlsOnly = OptionLine(line).hasValue("-tls", "1");
    }
    if (m_state != 0) fail(L"Session Instantiator is already initialized.");

    m_clientLog = ClientLogManager::getInstance();
    if (m_clientLog) {
        char line[512];
        std::snprintf(line, sizeof line, "SessionInstantiator::openConnection: host = %.*s.\n",
                      static_cast<int>(kMaxLoggedHost), m_host.c_str());
        m_clientLog->log(line);
    }
    if (CS_ComponentServer::getInstance() == nullptr) {
        throw CS_Exception(3014, CS_ProgramMonitor::getProcessMonitor());
    }

    log("Creating the tunneling mechanism for the connection to the host.\n");
    m_connection = CS_Connection::create();
    if (!m_connection) throw CS_Exception(kErrNoConnection, CS_ProgramMonitor::getProcessMonitor());
    log("Created the security message courier.\n");
    // With compression 1 this gives 0x3a01, or 0x1a01 when tlsOnly is set. Compression is one
    // byte, so adding it cannot carry into the higher bits.
    m_options = m_compression + 0x1a00u + (tlsOnly ? 0u : 0x2000u);
    m_negotiator = CS_RCPtr<veltrane::ProtocolNegotiator*>(
        new (std::nothrow) veltrane::TQPClientNegotiator(m_options, m_courier.get()));
    if (!m_negotiator) fail(L"Failed to create protocol negotiator");
    // Set last, so a throw above leaves the state at 0 and the next run starts again from the
    // beginning.
    m_state = kConnectionMade;
}

void SessionInstantiator::connect() {
    const std::wstring host = widen(m_host);
    m_connection->connect(host.c_str(), m_port, m_negotiator);
    log("Creating the splash screen.\n");
    m_state |= kConnected;
}

// Gets a monitor component through the connection's class factory and makes its monitor the one
// for both the connection and the process, so later calls of getProcessMonitor find it until
// releaseAll restores the saved one.
void SessionInstantiator::createProgramMonitor() {
    log("Initializing the program monitor.\n");
    CS_RCPtr<CS_ClassFactoryNode*> factory = m_connection->getClassFactory(
        CS_ProgramMonitor_c::kClassName, CS_ProgramMonitor_c::kPeerClassName, true);
    if (!factory) fail(L"Failed to create program monitor factory.");
    CS_RCPtr<CS_Component*> made = makeThroughFactory(factory);
    CS_ProgramMonitor_c* client = CS_ProgramMonitor_c::fromComponent(made.get());
    if (client == nullptr) fail(L"Failed to create program monitor.");
    m_monitor = client->getMonitor();
    m_connection->setProgramMonitor(m_monitor, 2);
    CS_ProgramMonitor::setProcessMonitor(m_monitor.get());

    m_monitor->threadDetach();
    m_monitor->setLastError(0);
    CS_ProgramMonitor::setSeverityMask(0x2f);
    m_monitor->setProcessInfo(0, L"client");
    const int32_t* v = m_parameters != nullptr ? m_parameters->clientVersion : nullptr;
    m_monitor->log(4, L"The version of the %ls client is %d.%d.%d.%d.", L"macOS", v ? v[0] : 0, v ? v[1] : 0,
                   v ? v[2] : 0, v ? v[3] : 0);
    m_state |= kMonitorMade;
}

// Works from the outside in: the bridge comes from the connection, and the pinger and session come
// from the bridge. A stored bridge target name selects the router class, and that target is
// connected before those two factories are asked for.
void SessionInstantiator::initializeSession() {
    const bool routed = m_parameters != nullptr && !m_parameters->bridgeTargetName.empty();
    CS_RCPtr<CS_ClassFactoryNode*> bridgeFactory = m_connection->getClassFactory(
        CS_Bridge::kClassName, routed ? kRouterRemoteClass : kBridgeRemoteClass, true);
    if (!bridgeFactory) {
        if (CS_RCPtr<CS_ProgramMonitor*> monitor = CS_ProgramMonitor::getProcessMonitor())
            monitor->respondToSituation(true);
        log("Failed to preload Bridge class factory.\n");
    }
    if (!m_bridge && bridgeFactory) {
        CS_RCPtr<CS_Component*> made = makeThroughFactory(bridgeFactory);
        m_bridge = CS_RCPtr<CS_Bridge*>(dynamic_cast<CS_Bridge*>(made.get()));
    }
    if (!m_bridge) fail(L"Failed to create session class factory.");
    if (routed) m_bridge->connectToBridgeTarget(m_parameters->bridgeTargetName.c_str());

    CS_RCPtr<veltrane::ProtocolHandler*> handler = m_connection->getProtocolHandler();
    if (handler && (handler->getOptions() & 0x2) != 0) {
        CS_RCPtr<CS_ClassFactoryNode*> pingerFactory =
            m_bridge->getClassFactory(Pinger_c::kClassName, Pinger_c::kRemoteClassName, true);
        if (!pingerFactory) fail(L"Failed to create the pinger's class factory.");
        log("Creating and starting the pinger.\n");
        CS_RCPtr<CS_Component*> made = makeThroughFactory(pingerFactory);
        m_pinger = CS_RCPtr<Pinger_c*>(dynamic_cast<Pinger_c*>(made.get()));
        if (!m_pinger) fail(L"Failed to create the pinger.");
        m_pinger->start(true);
    }

    CS_RCPtr<CS_ClassFactoryNode*> sessionFactory =
        m_bridge->getClassFactory(Session_c::kClassName, Session_c::kRemoteClassName, true);
    if (!sessionFactory) fail(L"Failed to create session class factory.");
    CS_RCPtr<CS_Component*> made = makeThroughFactory(sessionFactory);
    m_session = CS_RCPtr<Session_c*>(dynamic_cast<Session_c*>(made.get()));
    if (!m_session) fail(L"Failed to create session component.");
    // Set before init, so that a close coming in while the session starts still reaches
    // m_closeSignal.
    m_connection->setConnectionListener(this);

    std::wstring product = kDefaultProductName;
    if (ZEpbr* brander = ZEpbr::peekInstance()) {
        const char* name = brander->getString(kFullProductName);
        if (name != nullptr) product = widen(name);
    }
    // Has to precede init, which hands the same component to buildDisplayCapabilities.
    parseDisplayOptions(m_session.get(), m_argv, m_argc, product.c_str());

    log("Initializing the client session.\n");
    const std::wstring host = widen(m_host);
    if (!m_session->init(m_parameters, host.c_str(), m_compression, m_reconnecting))
        fail(L"Failed to initialize session component.");
    log("Completed client initialization.\n");
    m_state |= kSessionReady;
}

// Goes through up to three kinds of wait, for the signal, the pinger and the channel processors,
// each with the full timeoutMs, so 1000 can add up to three seconds or more. 128 means that the
// signal has not come; 256 means that it came but the pinger or a processor is still busy, and the
// call is to be repeated.
uint64_t SessionInstantiator::waitForClose(uint32_t timeoutMs) {
    const int waited = m_closeSignal->wait(timeoutMs);
    if (waited == kWaitTimeout) return kResultTimedOut;
    if (waited != 0) {
        throw veltrane::Exception(L"Failed to wait for session to close (Error ID: %d).", waited);
    }
    if (m_pinger) {
        log("Stopping the pinger.\n");
        const int stopped = m_pinger->stop(timeoutMs);
        if (stopped == kWaitTimeout) return kResultNotClosed;
        if (stopped != 0) veltrane::logError(L"Failed to wait for pinger to close.");
        m_pinger = nullptr;
    }
    const int processors = m_session ? m_session->waitForChannelProcessors(timeoutMs) : 0;
    if (processors == kWaitTimeout) return kResultNotClosed;
    if (processors != 0) {
        veltrane::logError(L"Failed to wait for channel processors to close.");
        // Treated as a failed step, so that the next attempt starts afresh.
        throw veltrane::Exception(L"Failed to wait for channel processors to close.");
    }
    // Reset only after the pinger and processors have ended; a return with 256 leaves the signal
    // alone for the next call.
    m_closeSignal->reset();
    const uint64_t status = m_session ? m_session->getStatus() : 0;
    if (m_clientLog) {
        char line[128];
        std::snprintf(line, sizeof line, "Received the close signal with session status code %lu.\n",
                      static_cast<unsigned long>(status));
        m_clientLog->log(line);
    }
    m_state |= kSessionClosed;
    return status;
}

// Can be called at any stage, since the connection is tested first and the other pointers may
// already be empty. The bridge and negotiator are left to resetAttempt, which openConnection calls
// once the state is 0.
void SessionInstantiator::releaseAll() {
    if (m_connection) {
        CS_Connection::destroy(m_connection, true);
        m_connection = nullptr;
    }
    m_monitor = nullptr;
    m_pinger = nullptr;
    m_session = nullptr;
    CS_ProgramMonitor::setProcessMonitor(m_savedMonitor.get());
    m_state = 0;
}

CS_ComponentNode* SessionInstantiator::newInstance() { return new (std::nothrow) Session_c(); }

bool SessionInstantiator::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

void SessionInstantiator::connectionOpened(const CS_RCPtr<CS_Connection*>&) {}

void SessionInstantiator::connectionClosed(const CS_RCPtr<CS_Connection*>& connection) {
    CS_Connection* closed = connection.get();
    CS_Connection* own = m_connection.get();
    // The null test keeps an empty argument from matching an m_connection that releaseAll has
    // already cleared. A close of some other connection is ignored.
    if (closed != nullptr && closed == own) m_closeSignal->set();
}
