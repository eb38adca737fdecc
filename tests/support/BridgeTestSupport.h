#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CS_Bridge.h"
#include "CS_BridgeChannel.h"
#include "CS_ChannelConnection.h"
#include "CS_Component.h"
#include "CS_Connection.h"
#include "CS_RCPtr.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "ScriptedComponent.h"
#include "ConnectionTestScope.h"
#include "TestHost.h"
#include "TimedMutex.h"

class CS_ClassVersionMap;

namespace zvtest {

// The root of one side of an in-memory bridge pair: owns its channel as a
// connection does, keeps session objects, and plays the connection's mode (a
// side with a serving thread is in duplex mode, one without in half duplex).
class BridgeTestRoot : public CS_Component, public CS_ChannelConnection {
public:
    BridgeTestRoot();
    ~BridgeTestRoot() override;

    void setChannel(const CS_RCPtr<CS_Channel*>& channel);
    void setMode(int32_t mode) { m_mode.store(mode); }
    void setClosed(bool closed) { m_closedFlag.store(closed); }

    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    // As a connection's handler: the calling thread's hold of both sides ends.
    bool releaseChannel(const CS_RCPtr<CS_Channel*>& channel) override;
    bool addSessionObject(int32_t key, void* object) override;
    bool findSessionObject(int32_t key, void*& object) override;
    bool removeSessionObject(int32_t key, void*& object) override;

    bool isClosed() override { return m_closedFlag.load(); }
    int32_t getMode() override { return m_mode.load(); }
    int lockMode(int32_t& mode, uint32_t timeoutMs) override;
    void unlockMode() override { m_modeLock.unlock(); }
    bool isReaderThread() override { return false; }
    UTL_String getHostAddress() override;

private:
    CS_RCPtr<CS_Channel*> m_channel;
    std::atomic<int32_t> m_mode{kHalfDuplex};
    std::atomic<bool> m_closedFlag{false};
    TimedMutex m_modeLock;
    std::mutex m_objectsMutex;
    std::map<int32_t, void*> m_objects;
};

// Makes a bridge below parent under id, named as the session names it; with
// hostSide the bridge numbers its own channels above 0x20000000, as a host does.
CS_RCPtr<CS_Bridge*> makeBridge(const CS_RCPtr<CS_Component*>& parent, int32_t id, bool hostSide);
// The peer's versions with the bridge class at the given revision (and the component base's).
CS_ClassVersionMap peerVersions(int16_t bridgeRevision);

// Two bridges joined by an in-memory channel pair: the client's below a
// client root, its host half below a host root, both under the same id. The
// side with a serving thread reads like a connection's reader thread (duplex);
// on a side without one, the test dispatches (or a waiting thread reads for
// itself, half duplex). The bridge's static data runs while the pair lives
// (when nothing else started it), so that each bridge has an id of its own.
class MemoryBridgePair {
public:
    static constexpr int32_t kBridgeId = 5;

    explicit MemoryBridgePair(bool clientServed = true, bool hostServed = true, int16_t bridgeRevision = 4);
    ~MemoryBridgePair();
    MemoryBridgePair(const MemoryBridgePair&) = delete;
    MemoryBridgePair& operator=(const MemoryBridgePair&) = delete;

    FrameworkTestScope& scope() { return m_scope; }
    MemoryChannelPair& pair() { return *m_pair; }
    CS_RCPtr<BridgeTestRoot*> clientRoot() const { return m_clientRoot; }
    CS_RCPtr<BridgeTestRoot*> hostRoot() const { return m_hostRoot; }
    CS_RCPtr<CS_Bridge*> client() const { return m_client; }
    CS_RCPtr<CS_Bridge*> host() const { return m_host; }
    // A component pair below the two bridges (client half first).
    std::pair<CS_RCPtr<ScriptedComponent*>, CS_RCPtr<ScriptedComponent*>> addComponents(int32_t id);
    // Releases both bridges (their components with them) and stops serving.
    void shutdown();

private:
    FrameworkTestScope m_scope;
    CS_RCPtr<BridgeTestRoot*> m_clientRoot;
    CS_RCPtr<BridgeTestRoot*> m_hostRoot;
    std::unique_ptr<MemoryChannelPair> m_pair;
    CS_RCPtr<CS_Bridge*> m_client;
    CS_RCPtr<CS_Bridge*> m_host;
    bool m_startedBridgeData = false;
    bool m_down = false;
};

// Finishes a bridge's release and waits for the dispatcher its listener
// factory made, so that nothing of it runs on after the test.
void finishBridge(CS_RCPtr<CS_Bridge*>& bridge, int32_t reason = 5);

// The bridge's framework layer and built-in class for tests that start the
// component server: entered before the server starts, taken out again
// afterwards unless the lists already had them.
class BridgeLayerScope {
public:
    BridgeLayerScope();
    ~BridgeLayerScope();

private:
    bool m_addedLayer;
    bool m_addedClass;
};

// A client connection to the test host over loopback with a bridge on each
// side under the same id: the client's below the client connection, its host
// half below the host's connection, numbering its channels above 0x20000000.
// The whole framework runs (component server with the bridge's layer and
// class), so the connection start tells each side the other's bridge revision.
class LoopbackBridgePair {
public:
    explicit LoopbackBridgePair(uint32_t offer = 0x3A01, uint32_t hostWord = 0x2000, double timeScale = 0.01);
    ~LoopbackBridgePair();
    LoopbackBridgePair(const LoopbackBridgePair&) = delete;
    LoopbackBridgePair& operator=(const LoopbackBridgePair&) = delete;

    ConnectionTestScope& scope() { return m_scope; }
    TestHost& testHost() { return m_host; }
    CS_RCPtr<CS_Connection*> client() const { return m_client; }
    CS_RCPtr<CS_Connection*> hostConnection() const;
    CS_RCPtr<CS_Bridge*> clientBridge() const { return m_clientBridge; }
    CS_RCPtr<CS_Bridge*> hostBridge() const { return m_hostBridge; }
    std::pair<CS_RCPtr<ScriptedComponent*>, CS_RCPtr<ScriptedComponent*>> addComponents(int32_t id);
    void shutdown();

private:
    BridgeLayerScope m_layer;
    ConnectionTestScope m_scope;
    TestHost m_host;
    std::shared_ptr<HostSession> m_session;
    CS_RCPtr<CS_Connection*> m_client;
    CS_RCPtr<CS_Bridge*> m_clientBridge;
    CS_RCPtr<CS_Bridge*> m_hostBridge;
    bool m_down = false;
};

// Waits up to timeoutMs for the condition; answers its last value.
bool waitUntil(const std::function<bool()>& condition, uint32_t timeoutMs = 10000);

}  // namespace zvtest
