#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CS_Class.h"
#include "CS_ConnectionListener.h"
#include "CS_RCPtr.h"

class CS_Bridge;
class CS_Connection;
class CS_ProgramMonitor;
class ClientLogManager;
class Pinger_c;
class Session_c;
class Signal;
class zvCD_SecurityMsgCourierMacSDL;
struct SessionParameters;

namespace veltrane {
class ProtocolNegotiator;
}

// Builds one session with one host (connection, negotiator, program monitor,
// bridge, pinger, session component) and waits until it closes. run is a
// resumable state machine: each finished step sets its state bit and a later
// run skips it. The same class is the class object of the session class, whose
// instances are the session components.
class SessionInstantiator : public CS_Class, public CS_ConnectionListener {
public:
    enum : uint32_t {
        kConnectionMade = 0x01,
        kConnected = 0x02,
        kMonitorMade = 0x04,
        kSessionReady = 0x10,
        kSessionClosed = 0x20,
        kKnownStates = 0x77,
    };
    // Results besides the session's status word.
    enum : uint64_t { kResultFailed = 0, kResultQuiet = 64, kResultTimedOut = 128, kResultNotClosed = 256 };
    enum : int { kErrQuietTermination = 11376, kErrBridgeTarget = 11382, kErrNoConnection = 15002 };

    static constexpr const wchar_t* kBridgeRemoteClass = L"Veltrane::ComponentServer::CS_Bridge";
    static constexpr const wchar_t* kRouterRemoteClass = L"Veltrane::ComponentServer::CS_BridgeRouter";
    static constexpr const wchar_t* kDefaultProductName = L"Talvora";

    SessionInstantiator();
    ~SessionInstantiator() override;

    // One connection attempt (or the rest of one); closeTimeoutMs bounds each
    // wait for the close (0xFFFFFFFF: none).
    virtual uint64_t run(const char* host, int32_t port, uint8_t compression, int argc,
                         const char* const* argv, SessionParameters* parameters, uint8_t reconnecting,
                         uint32_t closeTimeoutMs);

    // --- the steps --------------------------------------------------------------
    void openConnection(const char* host, int32_t port, uint8_t compression, int argc,
                        const char* const* argv, SessionParameters* parameters, uint8_t reconnecting);
    void connect();
    void createProgramMonitor();
    void initializeSession();
    // The session's status word, 128 or 256; 0 (state unchanged) otherwise.
    uint64_t waitForClose(uint32_t timeoutMs);
    void releaseAll();

    uint32_t getState() const { return m_state; }
    // The option word offered to the host for this attempt.
    uint32_t getOfferedOptions() const { return m_options; }
    CS_RCPtr<CS_Connection*> getConnection() const { return m_connection; }
    CS_RCPtr<Session_c*> getSession() const { return m_session; }
    CS_RCPtr<Pinger_c*> getPinger() const { return m_pinger; }

    // --- class object of the session class ------------------------------------
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

    // --- listener ---------------------------------------------------------------
    void connectionOpened(const CS_RCPtr<CS_Connection*>& connection) override;
    void connectionClosed(const CS_RCPtr<CS_Connection*>& connection) override;

private:
    void log(const char* text);
    void resetAttempt();
    [[noreturn]] void fail(const wchar_t* text);

    uint32_t m_state = 0;
    std::string m_host;
    int32_t m_port = 0;
    uint8_t m_compression = 1;
    const char* const* m_argv = nullptr;
    int m_argc = 0;
    SessionParameters* m_parameters = nullptr;
    uint8_t m_reconnecting = 0;
    uint32_t m_options = 0;
    std::shared_ptr<ClientLogManager> m_clientLog;
    CS_RCPtr<CS_ProgramMonitor*> m_monitor;
    CS_RCPtr<CS_ProgramMonitor*> m_savedMonitor;
    CS_RCPtr<Pinger_c*> m_pinger;
    std::unique_ptr<zvCD_SecurityMsgCourierMacSDL> m_courier;
    CS_RCPtr<veltrane::ProtocolNegotiator*> m_negotiator;
    CS_RCPtr<CS_Bridge*> m_bridge;
    uint64_t m_result = 0;
    CS_RCPtr<CS_Connection*> m_connection;
    CS_RCPtr<Session_c*> m_session;
    std::unique_ptr<Signal> m_closeSignal;
};
