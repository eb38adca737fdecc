#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CS_ChannelConnection.h"
#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_RCPtr.h"
#include "Mutex.h"
#include "TObjectMap.h"
#include "UTL_String.h"
#include "ZV_InetAddress.h"

class CS_Channel;
class CS_ConnectionDuplicator;
class CS_ConnectionListener;
class CS_ConnectionThread;
class CS_IdManager;
class Signal;
class Socket;
class TimedMutex;

namespace veltrane {
class ProtocolHandler;
class ProtocolNegotiator;
}  // namespace veltrane

// The class object of CS_Connection, version 4.0.1.0.
class CS_ConnectionClass : public CS_Class {
public:
    CS_ConnectionClass();
    ~CS_ConnectionClass() override;

    // Refuses a peer revision below 1, otherwise the base test.
    bool isCompatible(const CS_Version& peer) override;
    // A new, unreferenced connection; the caller takes the first reference, and
    // the connection goes with its last one. Null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Closes and releases the connection; its memory goes with the last
    // reference, so a connection still held elsewhere is never freed here.
    bool release(CS_ComponentNode* component) override;
};

// One connection to the host: the root of the session's component tree. It owns
// the socket, the negotiator that agreed the transport, the protocol handler that
// carries the bytes, the reader thread and the mode lock. It connects in stages,
// tells its listener when it is ready and when it ended, and is closed and
// destroyed once. Every connection of the process is registered by its id.
//
//   CS_RCPtr<CS_Connection*> c = CS_Connection::create();
//   c->setConnectionListener(this);
//   c->connect(L"host", 5000, negotiator);   // hello, transport, connection start
//   ...                                      // requests run on the reader thread
//   CS_Connection::destroy(c, true);
class CS_Connection : public CS_Component, public CS_ChannelConnection {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::CS_Connection";

    // State word.
    enum : uint32_t {
        kStateMade = 0x1,
        kStateConnected = 0x2,
        kStateAuthenticated = 0x20,
        kStateSocketChecked = 0x40,
        kStateSocketMade = 0x100,
        kStateSocketConfigured = 0x200,
        kStateClosed = 0x10,
    };
    // Which side opened the socket.
    enum : int32_t { kOriginNone = 0, kOriginClient = 1, kOriginAccepted = 2 };
    // Last connection errors for the session shell.
    enum : int {
        kLastErrorRefused = 23,
        kLastErrorUnknownHost = 24,
        kLastErrorNotResponding = 25,
        kLastErrorReset = 26,
        kLastErrorHelloRefused = 30,
        kLastErrorUnreachable = 31,
    };
    // Situation ids of the connection.
    enum : int {
        kErrHostNameTooLong = 3021,
        kErrNotInMap = 11075,
        kErrNoPlainTransport = 11079,
        kErrHostUnreachable = 11111,
        kErrNoConnectionId = 11112,
        kErrIOFailure = 11114,
        kErrSocketFailure = 11130,
        kErrSocketOptions = 11131,
        kErrLinger = 11132,
        kErrNoDelay = 11133,
        kErrUnknownHost = 11223,
        kErrConnectionReset = 11226,
    };
    // The option the socket stage requires of the offered word.
    static constexpr uint32_t kRequiredOption = 0x200;
    static constexpr size_t kMaxNarrowHost = 256;
    static constexpr int kLingerSeconds = 30;
    // Mode changes and the thread stop wait this long (scaled) for the mode lock.
    static constexpr uint32_t kModeLockTimeoutMs = 60000;

    // --- process-wide ---------------------------------------------------------
    // Makes the connection id manager and the connection map; the component
    // server's start-up calls it.
    static bool startup();
    static bool shutdown();
    // A new connection, initialised and named; CS_Exception on failure.
    static CS_RCPtr<CS_Connection*> create();
    // Closes (when asked and still open), releases the component locally and
    // closes the handler; false on failure. Never throws.
    static bool destroy(const CS_RCPtr<CS_Connection*>& connection, bool closeFirst);
    static bool findConnection(int32_t id, CS_RCPtr<CS_Connection*>& connection);

    CS_Connection();
    ~CS_Connection() override;
    // Deleted with its last reference, never through its class object.
    void deleteThis() override;

    // --- connecting -------------------------------------------------------------
    // The socket stages (when missing), then authenticate (when missing).
    virtual void connect(const wchar_t* host, int32_t port,
                         const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator);
    // Opens, checks and configures the socket; the option word must hold 0x200.
    virtual void connect(const wchar_t* host, int32_t port, uint32_t options);
    // Negotiates the transport, keeps the handler, starts the reader thread and
    // tells the listener.
    virtual void authenticate(const wchar_t* host, int32_t port,
                              const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator);
    // The accepting side's connect: takes over an accepted socket (origin 2)
    // and authenticates it with the host's negotiator.
    virtual void accept(std::unique_ptr<Socket> socket,
                        const CS_RCPtr<veltrane::ProtocolNegotiator*>& negotiator);
    // Once; answers whether the connection is closed (state word 16).
    bool close();
    // Answers the previous listener; not owned.
    CS_ConnectionListener* setConnectionListener(CS_ConnectionListener* listener);

    // --- the component's slots --------------------------------------------------
    // The handler's channel while open; empty while closing or once the reader
    // thread has been asked to stop.
    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    bool releaseChannel(const CS_RCPtr<CS_Channel*>& channel) override;
    bool addSessionObject(int32_t key, void* object) override;
    bool findSessionObject(int32_t key, void*& object) override;
    bool removeSessionObject(int32_t key, void*& object) override;
    // Answers reach a waiting thread only while the reader thread reads.
    bool canReceiveAnswers() override;

    // Requests 0x1101 and 0x1102 and the release of the remote half go through
    // the connection's duplicator.
    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;
    bool releaseRemote(int32_t reason) override;

    // --- duplication, reconnection, disconnect option -----------------------------
    virtual int32_t setDisconnectOption(int32_t value);
    virtual int32_t getDisconnectOption();
    // A second connection to the same peer; empty on failure.
    virtual CS_RCPtr<CS_Connection*> duplicate(uint32_t timeoutMs);
    // Connects again after a close (to the stored host when none is given).
    virtual bool reconnect(const wchar_t* host);
    CS_ConnectionDuplicator& getDuplicator() { return *m_duplicator; }

    // Fills the id ranges the connection start exchanges; 3014 before initialize.
    virtual bool getIdRanges(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d);

    // --- CS_ChannelConnection -----------------------------------------------------
    bool isClosed() override { return m_closed.load(std::memory_order_acquire) != 0; }
    int32_t getMode() override;
    int lockMode(int32_t& mode, uint32_t timeoutMs) override;
    void unlockMode() override;
    bool isReaderThread() override;
    UTL_String getHostAddress() override;
    bool waitReadable(uint32_t waitMs) override;
    bool canWaitForInput() override;
    bool inputEnded() override;

    // --- reader thread and mode -------------------------------------------------
    void startThread();
    // Asks the reader thread to stop; false when the mode lock was not obtained.
    bool stopThread();
    // A reader thread has been started and has not finished its end yet.
    bool hasRunningReader() const { return m_readers.load(std::memory_order_acquire) > 0; }
    // True when this call switched the mode; failures are logged, never thrown.
    bool enableDuplex();
    bool disableDuplex();

    // --- accessors ------------------------------------------------------------
    uint32_t getConnectionId() const { return m_connectionId; }
    void setConnectionId(uint32_t id) { m_connectionId = id; }
    uint32_t getPeerConnectionId() const { return m_peerConnectionId.load(); }
    void setPeerConnectionId(uint32_t id) { m_peerConnectionId.store(id); }
    int32_t getOrigin() const { return m_origin.load(); }
    uint32_t getState() const { return m_state.load(); }
    // The handler's option word; false without a handler.
    bool getOptions(uint32_t& options);
    UTL_String getLocalHostAddress();
    ZV_InetAddress getPeerAddress();
    ZV_InetAddress getLocalAddress();
    uint16_t getPort();
    uint16_t getLocalPort();
    // The socket's descriptor; 0 without a socket.
    int getSocketDescriptor();
    bool hasSocket();
    // The connection's socket (not owned), null without one. It stays valid for
    // the connection's life: a socket a later connect replaces is kept until then.
    Socket* getSocket();
    int64_t getInputBitRate();
    // The host name given to authenticate; empty before.
    std::wstring getHostName();
    int32_t getHostPort();
    CS_RCPtr<veltrane::ProtocolHandler*> getProtocolHandler() const { return m_handler; }
    CS_RCPtr<veltrane::ProtocolNegotiator*> getNegotiator() const { return m_negotiator; }

private:
    friend class CS_ConnectionThread;
    friend class CS_ConnectionDuplicator;

    // The socket stages' failure classification; rethrows.
    [[noreturn]] void failSocketStage(const wchar_t* host, int32_t port);
    void openSocket(const wchar_t* host, int32_t port, uint32_t options);
    void checkSocket();
    void configureSocket(const wchar_t* host, int32_t port, uint32_t options, bool clientLog);
    // Keeps a socket that a later connect replaced until destruction.
    void retireSocket();
    void closeSocketQuietly();
    bool enterInMap();
    void removeFromMap();
    // The reader thread or the closer, whoever comes first, ends the connection.
    bool claimEnd() { return !m_endClaimed.exchange(true, std::memory_order_acq_rel); }
    // Used by the reader thread when a receive step failed.
    CS_ConnectionListener* takeListener();
    void setReaderThreadId(pthread_t id) { m_readerThreadId.store(id, std::memory_order_release); }
    void readerEnded() { m_readers.fetch_sub(1, std::memory_order_acq_rel); }

    struct Registry;
    static std::shared_ptr<Registry> registry();
    // The process-wide registry, guarded by registryMutex.
    static std::shared_ptr<Registry>& registrySlot();
    static std::mutex& registryMutex();

    CS_RCPtr<veltrane::ProtocolNegotiator*> m_negotiator;
    CriticalSection m_listenerLock;
    CS_ConnectionListener* m_listener = nullptr;
    std::atomic<uint8_t> m_closed{1};
    mutable CriticalSection m_socketLock;
    std::unique_ptr<Socket> m_socket;
    std::vector<std::unique_ptr<Socket>> m_previousSockets;
    // Duplex mode on; changed only under the mode lock, read without it.
    std::atomic<bool> m_duplex{false};
    std::unique_ptr<TimedMutex> m_modeLock;
    CriticalSection m_connectionLock;
    // A close is running (under the connection lock).
    std::atomic<bool> m_closing{false};
    std::unique_ptr<TObjectMap<int32_t, void*>> m_sessionObjects;
    std::unique_ptr<Signal> m_accepted;
    std::atomic<int32_t> m_disconnectOption{1};
    mutable std::mutex m_hostMutex;
    std::wstring m_host;
    int32_t m_port = 0;
    uint32_t m_connectionId = 0;
    std::atomic<uint32_t> m_peerConnectionId{0};
    CS_RCPtr<veltrane::ProtocolHandler*> m_handler;
    std::atomic<int32_t> m_origin{kOriginNone};
    CS_RCPtr<CS_ConnectionThread*> m_thread;
    std::atomic<pthread_t> m_readerThreadId{0};
    std::atomic<int32_t> m_readers{0};
    std::atomic<bool> m_endClaimed{false};
    // destroy runs once: a second caller waits for the first and returns.
    std::recursive_mutex m_destroyMutex;
    bool m_destroyed = false;
    std::atomic<uint32_t> m_state{kStateMade};
    std::unique_ptr<CS_ConnectionDuplicator> m_duplicator;
    // The id manager the connection id came from, kept so the id can go back to it.
    std::shared_ptr<CS_IdManager> m_ids;
};
