#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CS_ComponentNode.h"
#include "CS_RCPtr.h"
#include "CS_RequestId.h"
#include "Mutex.h"
#include "OneTimeMethod.h"
#include "SyncRequest.h"
#include "TObjectMap.h"
#include "UTL_String.h"

class CS_Channel;
class CS_Class;
class CS_ClassFactoryNode;
class CS_ClassVersionMap;
class CS_IdManager;
class CS_InRequest;
class CS_ProgramMonitor;
class CS_Version;
class Signal;

// Framework requests that every component answers (ids 0x1000 to 0x1022). The
// reply id CS_REQ_REPLY (0x1002) lives with the channel layer.
enum : CS_RequestId {
    CS_REQ_RELEASE = 0x1000,
    CS_REQ_CREATE_CLASS_FACTORY = 0x1001,
    CS_REQ_SET_PROGRAM_MONITOR = 0x1003,
    CS_REQ_SUSPEND = 0x1004,
    CS_REQ_RESUME = 0x1005,
    CS_REQ_REFRESH = 0x1006,
    CS_REQ_PING = 0x100B,
    CS_REQ_SET_CLASS_VERSIONS = 0x100C,
    CS_REQ_SOLO_CLIENT = 0x100D,
    CS_REQ_PROCESS_EVENT = 0x100F,
    CS_REQ_IS_CONNECTED = 0x1010,
    CS_REQ_IS_CONNECTED_REPLY = 0x1020,
    CS_REQ_RELEASE_CHILD = 0x1021,
    CS_REQ_RELEASE_CHILD_REPLY = 0x1022,
};

// The base of every remote-callable object: one half of a component pair, the
// other half living in the peer. A component sits in a tree under its
// connection's root component, reaches its channel through its ancestors,
// answers the framework's requests, goes through suspend, resume and refresh,
// and is released exactly once, locally and remotely, with its children.
//
// A parent holds its children and every child holds its parent, so a tree lives
// until it is released: the release empties the children and leaves the parent.
class CS_Component : public CS_ComponentNode {
public:
    // The framework's module value; every situation a component records carries it.
    static constexpr uint32_t kModuleId = 0x80000080u;
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::CS_Component";
    // Situation ids of the component base.
    enum : int {
        CS_ERR_ADD_CHILD_FAILED = 11058,
        CS_ERR_ENUM_CHILDREN_FAILED = 11060,
        CS_ERR_SET_CLASS_VERSION_FAILED = 11062,
        CS_ERR_VERSION_NOT_PUT = 11063,
        CS_ERR_NO_VERSION_MAP = 11066,
        CS_ERR_SET_VERSIONS = 11067,
        CS_ERR_CHILD_NOT_FOUND = 11068,
        CS_ERR_FACTORY_NOT_STORED = 11044,
        CS_ERR_COMPONENT_NOT_FOUND = 11112,
        CS_ERR_UNKNOWN_REQUEST = 11113,
        CS_ERR_TIMEOUT = 11126,
        CS_ERR_VERSION_NOT_STORED = 11244,
        CS_ERR_VERSION_MISMATCH = 11245,
    };
    // Release flags.
    enum : int32_t { kReleaseLocal = 1, kReleaseRemote = 2, kReleaseBoth = 3 };
    // The peer's longest wait for the answer to a remote release.
    static constexpr uint32_t kRemoteReleaseTimeoutMs = 60000;

    // The roles of the client for which a component is resumed.
    class ClientRoles {
    public:
        explicit ClientRoles(int32_t roles = 0) : m_roles(roles) {}
        virtual ~ClientRoles();
        int32_t getRoles() const { return m_roles; }
        void setRoles(int32_t roles) { m_roles = roles; }

    private:
        int32_t m_roles;
    };

    // The run-once release of one component.
    class ReleaseMethod : public OneTimeMethod {
    public:
        class Parameters : public OneTimeMethod::Parameters {
        public:
            Parameters(int32_t flags, ReleaseMethod* method, int32_t reason)
                : flags(flags), method(method), reason(reason) {}
            Parameters* clone() const override { return new Parameters(*this); }

            int32_t flags;
            ReleaseMethod* method;  // not owned
            int32_t reason;
        };

        explicit ReleaseMethod(CS_Component* component) : m_component(component) {}

        // Records the reason when one is given and none is recorded yet (0 is no
        // reason); answers the recorded reason.
        int32_t getReleaseReason(const int32_t* reason);
        CS_Component* getComponent() const { return m_component; }

    protected:
        int32_t invoke(OneTimeMethod::Parameters* parameters) override;

    private:
        CS_Component* m_component;  // the owner
        int32_t m_reason = 0;
    };

    // Request 0x1021 to the parent's peer half, answered by 0x1022.
    class ReleaseRequest : public veltrane::SyncRequest {
    public:
        // Addressed to addressee, registered with its manager; the caller writes
        // the child id and the reason next.
        ReleaseRequest(const CS_RCPtr<CS_ComponentNode*>& addressee, int32_t reason, uint32_t timeoutMs);
        ~ReleaseRequest() override;

        void readReply(CS_InRequest& answer) override;
        // The boolean the answer carried; veltrane::Exception when it has not come.
        bool getResult();
        int32_t getReason() const { return m_reason; }

    private:
        int32_t m_reason;
        std::atomic<bool> m_answer{false};
    };

    CS_Component();
    ~CS_Component() override;
    CS_Component(const CS_Component&) = delete;
    CS_Component& operator=(const CS_Component&) = delete;

    // --- creation -------------------------------------------------------------
    // Binds the new component to its parent (may be empty) under id, names it and
    // enters it into the parent's children. Once per component, before initialize.
    void onCreate(const CS_RCPtr<CS_Component*>& parent, int32_t id, const wchar_t* localClassName,
                  const wchar_t* remoteClassName, CS_Class* classObject);
    // Makes the child-id manager, the children map and the class-factory map.
    // Subclasses that override it call it first.
    virtual void initialize();
    // Hands the component to its class object, or deletes it.
    void deleteThis() override;

    // --- the tree -------------------------------------------------------------
    int32_t getId() override { return m_id.load(std::memory_order_acquire); }
    CS_RCPtr<CS_ComponentNode*> getParent() override;
    CS_RCPtr<CS_Component*> getParentComponent() const { return m_parent; }
    // Stores the child under the id. An id of 0 or below, or one that another
    // child holds, is refused (11058): a live child is never evicted.
    virtual void addChild(const CS_RCPtr<CS_Component*>& child, int32_t id);
    // The removed child, empty when there was none; its id is freed.
    virtual CS_RCPtr<CS_Component*> removeChild(int32_t id);
    // 11068 when no child has the id.
    CS_RCPtr<CS_ComponentNode*> getChild(int32_t id) override;
    CS_RCPtr<CS_Component*> getChildComponent(int32_t id);
    // The children's ids, ascending (compared unsigned): the count, 0 without
    // children, -1 on failure (ids then empty).
    int32_t enumChildren(std::vector<int32_t>& ids);
    // The topmost ancestor; empty for a component without parent.
    virtual CS_RCPtr<CS_Component*> getRootComponent();
    const wchar_t* getLocalClassName() override;
    // Null when the component has no remote half's name.
    const wchar_t* getRemoteClassName();
    CS_Class* getClassObject() const { return m_classObject.load(std::memory_order_acquire); }
    // The manager that numbers this component's children (made by initialize).
    CS_IdManager* getIdManager();
    // Moves the child-id range when the minimum changes.
    virtual void setIdRange(uint32_t minimum, uint32_t maximum);

    // --- channels and requests --------------------------------------------------
    // The parent's channel while the component is active; empty while it is
    // suspended or once its release has started.
    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    // Hands a channel from getChannel back up the tree; 3014 without a parent.
    virtual bool releaseChannel(const CS_RCPtr<CS_Channel*>& channel);
    virtual bool destroyChannel(const CS_RCPtr<CS_Channel*>& channel);
    // Takes the write side and writes the header of a request of this component;
    // false without a channel or when the write side was refused.
    bool beginRequest(const CS_RCPtr<CS_Channel*>& channel, CS_RequestId requestId);
    // Ends reading the current request, then begins the reply (0x1002).
    bool beginReply(const CS_RCPtr<CS_Channel*>& channel);
    virtual bool waitForReply(const CS_RCPtr<CS_Channel*>& channel, uint32_t timeoutMs);
    // 3 for a reply, else the class object's mode, else 2.
    int32_t getDispatchMode(CS_RequestId requestId) override;
    virtual uint32_t getModuleId() { return kModuleId; }
    veltrane::SyncRequest::Manager* getSyncRequestManager() override;
    // Whether an answer request (such as 0x1022) can reach a synchronous request
    // that the calling thread waits for on this component's channel: false on a
    // thread that is dispatching a request (nobody else reads for it), else the
    // parent's answer; a component that owns a channel overrides it with what it
    // knows of its readers (a half-duplex connection has none).
    virtual bool canReceiveAnswers();

    // Answers the framework requests and hands every other id to
    // processRequest(request id, channel).
    void processRequest(CS_InRequest& request) override;
    // The component's own requests; the base refuses every id (11113).
    virtual void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel);

    // --- program monitor and logging --------------------------------------------
    // The own monitor, else the parent's, else the process-wide one.
    CS_RCPtr<CS_ProgramMonitor*> getProgramMonitor() override;
    // Makes the monitor the own one (empty: none) and answers the previous own
    // monitor; flags 2 with a monitor first tells the peer's half (0x1003).
    CS_RCPtr<CS_ProgramMonitor*> setProgramMonitor(const CS_RCPtr<CS_ProgramMonitor*>& monitor,
                                                   int32_t flags);
    void recordMessage(int severity, uint32_t id, const wchar_t* format, veltrane::FormatArgs args) override;
    void flush() override;
    void threadDetach() override;

    // --- session objects (kept by the connection) -------------------------------
    virtual bool addSessionObject(int32_t key, void* object);
    virtual bool findSessionObject(int32_t key, void*& object);
    virtual bool removeSessionObject(int32_t key, void*& object);

    // --- class versions of the peer ---------------------------------------------
    // From the first class-version map up the parent chain; 3015 for a null
    // identifier, 11066 when no component up to the root holds a map.
    bool getClassVersion(const wchar_t* classIdentifier, CS_Version& version) override;
    bool getRemoteClassVersion(CS_Version& version);
    bool getLocalClassVersion(CS_Version& version);
    // Stores the peer's version in the first map up the parent chain; false (and
    // 11062 recorded) on failure.
    bool setClassVersion(const wchar_t* classIdentifier, const CS_Version& version);
    // Flag 2 sends the map to the peer (0x100C), flag 1 merges it into this
    // component's own map; false (11067 recorded) on failure.
    virtual bool setClassVersions(const CS_ClassVersionMap& map, int32_t flags);
    virtual void setClassVersionMap(const CS_ClassVersionMap& map);
    // This component's own map of the peer's versions; empty when it holds none.
    std::shared_ptr<CS_ClassVersionMap> getClassVersionMap();
    // Forgets the own map (the connection does so when it closes).
    void deleteClassVersionMap();

    // --- class factories --------------------------------------------------------
    // The factory of the class pair, made as a child on first use (with its peer
    // factory when createPeer is true).
    CS_RCPtr<CS_ClassFactoryNode*> getClassFactory(const wchar_t* localClassName,
                                                   const wchar_t* remoteClassName, bool createPeer);

    // --- life cycle -------------------------------------------------------------
    // Receiving side: each answers true on success and catches its own failures.
    virtual bool onProcessEvent(int32_t event);
    virtual bool onSuspend();
    virtual bool onResume(const ClientRoles& roles);
    virtual bool onRefresh();
    virtual bool onSoloClient();
    // Sending side: asks the peer's half and waits up to timeoutMs; throws.
    virtual void processEvent(int32_t event, uint32_t timeoutMs);
    virtual void refresh(uint32_t timeoutMs);
    virtual void soloClient(uint32_t timeoutMs);
    virtual void resume(const ClientRoles& roles, uint32_t timeoutMs);
    virtual void suspend(uint32_t timeoutMs);
    // Never throws: false when suspended, unanswered in time or failed.
    virtual bool isConnected(uint32_t timeoutMs);
    bool isSuspended() const { return m_suspended.load(std::memory_order_acquire); }
    int64_t getRoundTripTime() const { return m_roundTripTime.load(); }
    int64_t getStartTime() const { return m_startTime.load(); }
    int64_t getEndTime() const { return m_endTime.load(); }

    // --- release ------------------------------------------------------------------
    // Runs the release once (flags 1 local, 2 remote, 3 both). True when the
    // release ran and succeeded; false when it failed, when the flags ask for
    // nothing (the release stays available) or when called from inside the
    // running release itself. A caller on another thread waits for the running
    // release and answers its result.
    bool release(int32_t flags, int32_t reason);
    virtual bool releaseLocal(int32_t reason);
    virtual bool releaseRemote(int32_t reason);
    // 0 when the release has finished or the caller runs it, 258 while it still
    // runs after the timeout, -1 otherwise.
    int32_t waitForRelease(uint32_t timeoutMs);
    ReleaseMethod* getReleaseMethod() { return m_releaseMethod.get(); }

protected:
    // The peer's CS_Component revision (the third number); false when the peer's
    // version is unknown. 11066 when no map is reachable.
    bool getPeerComponentRevision(int32_t& revision);
    void setSuspended(bool suspended) { m_suspended.store(suspended, std::memory_order_release); }
    // Makes a factory of the pair as a child of this component; getClassFactory's step.
    CS_RCPtr<CS_ClassFactoryNode*> createClassFactory(const wchar_t* localClassName,
                                                      const wchar_t* remoteClassName, bool createPeer);
    // The framework's own release path: never waits for a release running on
    // another thread (it may be waiting for this very thread to dispatch its
    // answer); such a release counts as under way and answers true.
    bool releaseWithoutWaiting(int32_t flags, int32_t reason);

private:
    struct FactoryEntry;
    typedef TObjectMap<int32_t, CS_RCPtr<CS_Component*>> ChildMap;
    typedef TObjectMap<UTL_String, std::shared_ptr<FactoryEntry>> FactoryMap;
    typedef TObjectMap<uint32_t, Signal*> SignalMap;

    bool invokeRelease(int32_t flags, int32_t reason, bool waitForOther);
    // Removes the child under id only when it is this very child.
    bool removeChildIfSame(int32_t id, CS_Component* child);
    ChildMap* children() const;
    FactoryMap* factories() const;

    // The framework requests, one handler each.
    void handleCreateClassFactory(CS_InRequest& request);
    void handleSetProgramMonitor(CS_InRequest& request);
    void handleHook(CS_InRequest& request);
    void handleResume(CS_InRequest& request);
    void handlePing(CS_InRequest& request);
    void handleSetClassVersions(CS_InRequest& request);
    void handleProcessEvent(CS_InRequest& request);
    void handleIsConnected(CS_InRequest& request);
    void handleIsConnectedReply(CS_InRequest& request);
    void handleReleaseChild(CS_InRequest& request);
    void handleReleaseChildReply(CS_InRequest& request);
    void handleOwnRequest(CS_InRequest& request);

    // Sends an id without arguments and reads the ok / error reply.
    void sendHookRequest(CS_RequestId requestId, uint32_t timeoutMs, const wchar_t* frame);
    // The shared shape of onProcessEvent, onSuspend, onRefresh and onSoloClient.
    enum class Hook { ProcessEvent, Suspend, Refresh, SoloClient };
    bool runHook(Hook hook, int32_t event);

    std::atomic<int32_t> m_id{0};
    std::unique_ptr<ChildMap> m_children;
    std::unique_ptr<FactoryMap> m_factories;
    std::unique_ptr<CS_IdManager> m_childIds;
    std::atomic<bool> m_initialized{false};
    mutable CriticalSection m_lock;
    std::wstring m_localClassName;
    std::wstring m_remoteClassName;
    std::atomic<bool> m_hasLocalClassName{false};
    bool m_hasRemoteClassName = false;
    // The peer's class versions; shared so a reader keeps the map it looks at.
    std::shared_ptr<CS_ClassVersionMap> m_classVersions;
    mutable CriticalSection m_versionLock;
    std::atomic<int64_t> m_roundTripTime{0};
    std::atomic<int64_t> m_startTime{0};
    std::atomic<int64_t> m_endTime{0};
    std::atomic<CS_Class*> m_classObject{nullptr};
    CS_RCPtr<CS_Component*> m_parent;
    CS_RCPtr<CS_ProgramMonitor*> m_programMonitor;
    std::atomic<bool> m_suspended{false};
    std::unique_ptr<veltrane::SyncRequest::Manager> m_syncRequests;
    std::unique_ptr<SignalMap> m_connectedSignals;
    std::unique_ptr<CS_IdManager> m_correlationIds;
    std::unique_ptr<ReleaseMethod> m_releaseMethod;
};
