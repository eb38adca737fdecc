#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "RCThread.h"
#include "SessionParameters.h"
#include "TObjectMap.h"

class ConnectionMACSDL;
class SessionInstantiator;

// The session thread: connects to a host, holds the session and reconnects
// after drops. setArgs (on the main thread) starts the framework, makes the
// thread's session instantiator and reads the command line; the body runs the
// reconnect loop once and then tells the main loop to quit.
class scThread : public veltrane::RCThread {
public:
    using InstantiatorMap = TObjectMap<unsigned long, void*>;
    using HostMap = TObjectMap<unsigned long, void*>;

    // One entry of the host list: points into the thread's copy of the list.
    struct HostRecord {
        int32_t port;
        const char* host;
    };

    // Resource messages of the connection errors.
    enum : int32_t {
        kBroken1 = 30037,
        kBroken2 = 30038,
        kFailed = 30039,
        kFailedMulti = 30040,
        kSslUnsupported = 30041,
        kContact = 30042,
        kTitleFormat = 30044,
        kQueryReconnect1 = 30050,
        kQueryReconnect2 = 30051,
        kServerAddress = 30052,
        kNotResponding = 30053,
        kNoHost = 30054,
        kVersionMismatch = 30057,
    };
    static constexpr uint32_t kRetryPauseMs = 10000;
    static constexpr size_t kHostListCopySize = 2048;

    scThread();
    ~scThread() override;

    // The instantiators of every session thread by number; null until the first.
    static InstantiatorMap* instantiatorMap();

    bool setArgs(int argc, const char* const* argv);
    void createSessionInstantiator();
    void parseCommandLine();

    uint32_t run(bool& keepGoing) override;
    void releaseResources() override;

    // --- the reconnect loop -----------------------------------------------------
    uint64_t connectLoop();
    bool collectHosts();
    bool nextHost(int32_t& port, const char*& host);
    int showConnectionError(int32_t messageId, int32_t insertId, int32_t flags, const char* host,
                            int32_t port, uint64_t& status);
    // The text of messageId, cut to size - 1 bytes; empty for a buffer below 2 bytes.
    static void loadResourceText(int32_t messageId, char* buffer, size_t size);
    // The resource key of a message id; null for others.
    static const char* resourceKey(int32_t messageId);

    // --- accessors --------------------------------------------------------------
    SessionParameters& parameters() { return m_parameters; }
    int32_t getDefaultPort() const { return m_defaultPort; }
    uint8_t getCompression() const { return m_compression; }
    int32_t getReconnectLimit() const { return m_reconnectLimit; }
    int32_t getConnectRetryLimit() const { return m_connectRetryLimit; }
    int32_t getInstantiatorNumber() const { return m_instantiatorNumber; }
    uint64_t getStatus() const { return m_status; }
    std::atomic<int32_t>& reconnectCount() { return m_reconnectCount; }

protected:
    // The pause between two attempts (scaled by the test time scale).
    virtual void pauseBeforeRetry();

private:
    static void terminate(const char* reason);
    void clearHostMap();
    void showReconnectBox(const std::string& text);
    void closeReconnectBox();

    int m_argc = 0;
    const char* const* m_argv = nullptr;
    SessionParameters m_parameters;
    int32_t m_defaultPort = 491;
    uint8_t m_compression = 1;
    int32_t m_instantiatorNumber = 0;
    int32_t m_reconnectLimit = 5;
    int32_t m_connectRetryLimit = 1;

    // Reconnect-loop state.
    int32_t m_messageId = kFailed;
    int32_t m_insertId = 0;
    int32_t m_boxFlags = 16;
    int32_t m_boxResult = 2;
    uint8_t m_severalHosts = 0;
    uint8_t m_askMode = 0;
    uint8_t m_dialogShown = 0;
    uint8_t m_connectedOnce = 0;
    uint64_t m_status = 0;
    const char* m_currentHost = nullptr;
    int32_t m_currentPort = 491;
    char m_hostListCopy[kHostListCopySize] = {0};
    std::atomic<int32_t> m_reconnectCount{0};
    int32_t m_connectAttempts = 0;
    std::unique_ptr<ConnectionMACSDL> m_dialog;
    int32_t m_nextHostIndex = 0;
    std::unique_ptr<HostMap> m_hostMap;
};

// Splits one host entry in place: the host is what precedes the separator (or
// the address inside "[...]"); answers its port, defaultPort when the entry
// names none or a port that is not positive.
int32_t parseHostPort(char*& cursor, int32_t defaultPort, char separator);
