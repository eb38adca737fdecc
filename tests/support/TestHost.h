#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CS_Connection.h"
#include "CS_ConnectionListener.h"
#include "CS_RCPtr.h"
#include "ScriptedComponent.h"
#include "TQPHello.h"

class ServerSocket;
class Socket;

namespace zvtest {

// How the test host answers the client's hello.
struct HostHello {
    enum class Kind {
        Negotiate,  // the host's own negotiator with a host option word
        Reply,      // a scripted answer (version, word); then the host halves run
        Error,      // version -1 and an error id
        Bytes,      // these bytes instead of an answer
        Silent,     // no answer at all
    };
    Kind kind = Kind::Negotiate;
    uint32_t word = 0x2000;
    int16_t version = 5;
    std::vector<uint8_t> bytes;
    bool loopbackIsLocal = false;

    // The real host negotiator. It gives a client on loopback plain TCP
    // without encryption; unless loopbackIsLocal, the test host treats its
    // loopback clients as remote, so every transport variant can be tried.
    static HostHello negotiate(uint32_t hostWord, bool loopbackIsLocal = false);
    static HostHello reply(uint32_t word, int16_t version = 5);
    static HostHello error(int32_t errorId);
    static HostHello raw(std::vector<uint8_t> bytes);
    static HostHello silent();
};

// A wrong turn the host takes in the key exchange (scripted answers only).
enum class KeyExchangeFault {
    None,
    KeyLengthBelowRange,       // first length 31
    KeyLengthAboveRange,       // first length 129
    VectorLengthZero,          // a good key, then a length of 0
    KeyShorterThanEightBytes,  // the "key" decrypts to fewer than 8 bytes
    WrongAnswer,               // the answer to the challenge is off by one
};

// The host's side of one accepted connection: a CS_Connection of origin 2 that
// runs the host halves of the transport and the connection start, and then
// carries the components the test attaches to it. It is the connection's
// listener: a client that goes away is noted, not destroyed.
class HostSession : public CS_ConnectionListener {
public:
    HostSession();
    ~HostSession() override;

    // Waits until the host side finished its part of the connection start,
    // successfully or not; true when it did within timeoutMs.
    bool waitReady(uint32_t timeoutMs);
    // The connection start succeeded on the host side.
    bool started() const { return m_started.load(); }
    CS_RCPtr<CS_Connection*> connection() const;
    // The client's 8 hello bytes (scripted answers only; zeros otherwise).
    veltrane::TQPHello::Bytes clientHello() const;

    // A component of the host's tree: the host's half of the client's
    // component with the same id.
    CS_RCPtr<ScriptedComponent*> addComponent(int32_t id, const wchar_t* name = L"Test::Scripted");
    // Any host half: named and initialised as the child id of the host's
    // connection (a real host component class, say).
    void attach(const CS_RCPtr<CS_Component*>& component, int32_t id, const wchar_t* localClassName,
                const wchar_t* remoteClassName);
    // The client's side ended (the host's reader thread saw it).
    bool waitClosed(uint32_t timeoutMs);
    // Closes and destroys the host's connection.
    void close();

    void connectionOpened(const CS_RCPtr<CS_Connection*>& connection) override;
    void connectionClosed(const CS_RCPtr<CS_Connection*>& connection) override;

private:
    friend class TestHost;
    friend class ScriptedHostNegotiator;

    void setConnection(const CS_RCPtr<CS_Connection*>& connection);
    void setClientHello(const veltrane::TQPHello::Bytes& hello);
    void finish(bool started);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    CS_RCPtr<CS_Connection*> m_connection;
    veltrane::TQPHello::Bytes m_clientHello{};
    bool m_ready = false;
    bool m_closed = false;
    std::atomic<bool> m_started{false};
};

// An accepted socket handed to the test as it is: the test plays the host
// byte by byte.
class RawPeer {
public:
    explicit RawPeer(std::unique_ptr<Socket> socket);
    ~RawPeer();

    // Exactly count bytes; fewer when timeoutMs passed or the client closed.
    std::vector<uint8_t> read(size_t count, uint32_t timeoutMs);
    void write(const std::vector<uint8_t>& bytes);
    // Waits until the client closed its end; true when it did within timeoutMs.
    bool waitForEnd(uint32_t timeoutMs);
    Socket& socket() { return *m_socket; }

private:
    std::unique_ptr<Socket> m_socket;
};

// A host for the test suite, in the test's own process: listens on a loopback
// port of its own, accepts each connection on a thread of its own and serves
// it with the host halves of the transport and the same framework, as its
// script says. Tests then talk to it through the components they attach.
//
//   ConnectionTestScope scope;
//   TestHost host;
//   host.setHello(HostHello::negotiate(0x2010));           // DES-CBC
//   auto client = CS_Connection::create();
//   client->connect(TestHost::kHostName, host.port(), negotiator);
//   auto session = host.waitForSession(5000);
//   auto peer = session->addComponent(0x10000001);
//   peer->onRequest(7, [](CS_InRequest& in) { ... });
class TestHost {
public:
    static constexpr const wchar_t* kHostName = L"127.0.0.1";

    // port 0: a free port of the system's choice.
    explicit TestHost(int port = 0);
    // Stops accepting, then closes and destroys every host connection.
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    int port() const { return m_port; }

    // The script for connections accepted from now on.
    TestHost& setHello(const HostHello& hello);
    TestHost& setKeyExchangeFault(KeyExchangeFault fault);
    // Hands the next accepted sockets to waitForRawPeer instead of serving them.
    TestHost& setRaw(bool raw);

    // The next connection served (in the order they were accepted).
    std::shared_ptr<HostSession> waitForSession(uint32_t timeoutMs);
    std::unique_ptr<RawPeer> waitForRawPeer(uint32_t timeoutMs);
    int acceptedCount() const { return m_accepted.load(); }

private:
    struct Script {
        HostHello hello;
        KeyExchangeFault fault = KeyExchangeFault::None;
        bool raw = false;
    };

    void acceptLoop();
    void serve(std::unique_ptr<Socket> socket, Script script, std::shared_ptr<HostSession> session);

    std::unique_ptr<ServerSocket> m_listener;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    Script m_script;
    std::deque<std::shared_ptr<HostSession>> m_sessions;
    std::vector<std::shared_ptr<HostSession>> m_allSessions;
    std::deque<std::unique_ptr<Socket>> m_rawSockets;
    std::vector<std::thread> m_servers;
    std::thread m_acceptor;
};

}  // namespace zvtest
