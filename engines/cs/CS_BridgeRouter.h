#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "CS_Bridge.h"
#include "CS_Class.h"
#include "CS_RCPtr.h"
#include "TObjectMap.h"

class CS_ClassVersionMap;
class CS_DataFilter;

// A bridge that can pass a session's batches on, unchanged, to its listeners:
// the routers on further connections it is linked with. A router that is not
// relaying behaves as a plain bridge and delivers batches to its own channels.
//
// This client never relays: the component server names no host of its own, so
// a router that the host makes here (through the registered class object)
// answers every connect request by staying local and never opens an onward
// connection. Listeners exist only when local code links two routers.
class CS_BridgeRouter : public CS_Bridge {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::CS_BridgeRouter";
    // Bridge modes that stay with the router and its peer.
    enum : int32_t { kModeReply = 5, kModeFramework = 6 };
    // Each listener's peer gets a block of channel ids of its own.
    static constexpr int32_t kListenerIdBlock = 256;
    static constexpr int32_t kListenerIdCount = 255;
    // The largest batch body a router relays (a bridge's batch buffer).
    static constexpr int32_t kMaxRelayBytes = kBatchBufferSize;
    // Situation ids of the router.
    enum : int {
        kErrNotEntered = 11013,
        kErrNotFound = 11068,
        kErrNoRouter = 11112,
    };

    CS_BridgeRouter();
    ~CS_BridgeRouter() override;

    // 6 for release, suspend, resume, refresh and events; otherwise the component's.
    int32_t getDispatchMode(CS_RequestId requestId) override;
    void initialize() override;
    bool releaseLocal(int32_t reason) override;
    // Suspending a router releases it.
    bool onSuspend() override;
    // A relaying router hands the versions on to its listeners' peers.
    void setClassVersionMap(const CS_ClassVersionMap& map) override;
    void setOwnsListeners(bool owns) override;
    void onRouteRequests(CS_InRequest& request, int32_t headerWord) override;
    // Only a batch the router delivers itself resumes after a quiet termination;
    // a relayed one is read whole before it goes on.
    bool canResumeRequest(CS_RequestId requestId) override;
    void onSetChannelListener(int32_t listenerId, int32_t offset, int32_t count) override;
    // Stays local (answers true) for an empty target, the server's own name or no
    // name of its own; any other target is refused (false): no onward connection.
    bool openRelayConnection(const wchar_t* target) override;
    bool duplicate(int32_t componentId, uint32_t timeoutMs, CS_ClassVersionMap& first,
                   CS_ClassVersionMap& second) override;

    // --- listeners ------------------------------------------------------------------
    virtual bool addListener(const CS_RCPtr<CS_BridgeRouter*>& router);
    virtual bool findListener(const CS_BridgeRouter* key, CS_RCPtr<CS_BridgeRouter*>& router);
    virtual bool removeListener(const CS_BridgeRouter* key);
    virtual bool takeListener(CS_RCPtr<CS_BridgeRouter*>& router);
    // Request 2 to this router's peer.
    virtual void setChannelListener(int32_t listenerId, int32_t offset, int32_t count);

    // Replaces the filter consulted before every relay (none: nothing is relayed);
    // answers the previous one. The router keeps its own filter; others are not owned.
    CS_DataFilter* setDataFilter(CS_DataFilter* filter);
    CS_DataFilter* getDataFilter() const { return m_filter.load(std::memory_order_acquire); }
    // Listeners whose current filter is enabled.
    int32_t getEnabledListenerCount();
    size_t getListenerCount() const;
    bool isLocal() const { return m_local.load(std::memory_order_acquire); }
    bool ownsListeners() const { return m_ownsListeners.load(std::memory_order_acquire); }

    // A router like bridge under bridge's parent, paired on the far side when the
    // far side is itself a router (request 5). Throws.
    static CS_RCPtr<CS_BridgeRouter*> duplicateBridge(CS_Bridge& bridge, CS_ClassVersionMap& first,
                                                      CS_ClassVersionMap& second, uint32_t timeoutMs);

private:
    typedef TObjectMap<const CS_BridgeRouter*, CS_RCPtr<CS_BridgeRouter*>> ListenerMap;

    // Whether batches and listener requests go on to listeners.
    bool isRelaying() const;
    bool filtersAccept(CS_BridgeRouter& listener, int32_t bridgeMode);
    // The plain bridge's batch reader, which keeps its place across a quiet termination.
    void deliverLocally(CS_InRequest& request, int32_t headerWord);
    // One batch to one listener's peer; a failure releases the listener and is thrown on.
    void relay(CS_BridgeRouter& listener, int32_t headerWord, int32_t byteCount, int32_t requestCount,
               const std::vector<uint8_t>& bytes);
    // The channel the router's own requests travel on (its parent's).
    CS_RCPtr<CS_Channel*> parentChannel();
    std::vector<const CS_BridgeRouter*> listenerKeys();

    std::unique_ptr<ListenerMap> m_listeners;
    std::atomic<CS_DataFilter*> m_filter{nullptr};
    std::unique_ptr<CS_DataFilter> m_ownFilter;
    std::atomic<uint32_t> m_listenerCounter{0};
    std::atomic<bool> m_local{false};
    std::atomic<bool> m_ownsListeners{false};
    // A batch the plain reader has begun and will resume.
    std::atomic<bool> m_localBatchPending{false};
};

// The class object of the bridge router, version 4.0.0.0.
class CS_BridgeRouterClass : public CS_Class {
public:
    CS_BridgeRouterClass();
    ~CS_BridgeRouterClass() override;

    // A new CS_BridgeRouter; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the router; false for null.
    bool release(CS_ComponentNode* component) override;
};
