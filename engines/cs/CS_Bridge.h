#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_FrameworkLayers.h"
#include "CS_RCPtr.h"
#include "CS_ResumableRequestHandler.h"
#include "CS_SessionComponent.h"
#include "OneTimeMethod.h"
#include "TObjectMap.h"

class ByteArrayOutputStream;
class CS_BridgeChannel;
class CS_ChannelListener;
class CS_ChannelListenerFactory;
class CS_ClassVersionMap;
class CS_IdManager;
class ChannelWrapperInputStream;
class DataInputStream;
class DataOutputStream;
class Signal;

// The component that lets many logical channels share one connection. Every
// thread that sends through the bridge gets its own bridge channel; the bridge
// packs what its channels hand over into batches of routed requests, which
// travel as its request 1 over its parent's channel, and it routes the batches
// that arrive to its channels by channel id, making channels for the ids the
// peer uses. A batch on the wire (compact integers):
//
//   header: request 1 to the peer's half of the bridge
//   header word (bridge mode; | 0x10000 when the channel was not flushed after it)
//   byte count of the body, request count
//   body: per routed request: sequence (-41 unnumbered), channel id, length, bytes
//
// The bridge keeps its channels across suspend and resume, and its release
// waits for its last channel (or for the cleanup thread, 120 s later).
class CS_Bridge : public CS_SessionComponent, public CS_ResumableRequestHandler {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::CS_Bridge";
    static constexpr const wchar_t* kRouterClassName = L"Veltrane::ComponentServer::CS_BridgeRouter";

    // Requests between the two halves of a bridge.
    enum : CS_RequestId {
        kRouteRequestsRequest = 1,
        kSetChannelListenerRequest = 2,
        kConnectRequest = 4,
        kDuplicateRequest = 5,
        kConnectResultRequest = 6,
    };
    // Situation ids of the bridge.
    enum : int {
        kErrNotOffered = 3022,
        kErrNoBridgeConnection = 3434,
        kErrChannelRefused = 11012,
        kErrChannelNotEntered = 11016,
        kErrNoSessionObject = 11020,
        kErrDiscardFailed = 11021,
        kErrNoOutboundChannel = 11022,
        kErrResetTargets = 11031,
        kErrChannelNotMade = 11032,
        kErrNotOutboundOwner = 11033,
        kErrOutOfRange = 11121,
        kErrBytesLeft = 11122,
        kErrTimeout = 11126,
        kErrSendChannelListener = 11128,
        kErrConnectFailed = 11382,
    };
    // Batches.
    static constexpr int32_t kBatchLimit = 0x40000;
    static constexpr int32_t kBatchBufferSize = 0x40046;
    static constexpr int32_t kScratchSize = 0x8000;
    static constexpr int32_t kUnnumbered = -41;
    static constexpr int32_t kNotFlushedFlag = 0x10000;
    // A batch body the reader accepts; no peer writes more than a few buffers.
    static constexpr int32_t kMaxBatchBytes = 0x1000000;
    // Channels the peer may open on one bridge (each holds a 32 KB ring).
    static constexpr size_t kMaxPeerChannels = 1024;
    // Times (scaled through veltrane::TimeScale).
    static constexpr uint32_t kOutboundTimeoutMs = 60000;
    static constexpr uint32_t kReleaseTimeoutMs = 15000;
    static constexpr uint32_t kConnectTimeoutMs = 5000;
    static constexpr uint32_t kCollectAfterMs = 120000;
    static constexpr uint32_t kCleanupIntervalMs = 5000;
    static constexpr uint32_t kCleanupStopTimeoutMs = 15000;
    // Steps of the batch reader; a set bit is done. kConnectSent notes request 4.
    enum : uint32_t {
        kStepChannelId = 0x1,
        kStepByteCount = 0x2,
        kStepHeaderWord = 0x4,
        kStepRequestCount = 0x10,
        kStepSequenceCheck = 0x20,
        kStepLength = 0x40,
        kStepSequence = 0x100,
        kReaderSteps = 0x177,
        kConnectSent = 0x200,
    };

    // The bridge's own run-once final release.
    class ReleaseMethod : public OneTimeMethod {
    public:
        class Parameters : public OneTimeMethod::Parameters {
        public:
            explicit Parameters(int32_t reason) : reason(reason) {}
            Parameters* clone() const override { return new Parameters(*this); }
            int32_t reason;
        };

        explicit ReleaseMethod(CS_Bridge* bridge) : m_bridge(bridge) {}

    protected:
        int32_t invoke(OneTimeMethod::Parameters* parameters) override;

    private:
        CS_Bridge* m_bridge;  // the owner
    };

    class CleanupThread;

    // A bridge id from the process-wide bridge id manager (0 before start-up).
    CS_Bridge();
    ~CS_Bridge() override;

    // --- process-wide data ----------------------------------------------------
    // The cleanup thread and the bridge id manager; the component server's
    // start-up and shutdown call these through the bridge's framework layer.
    static bool startup();
    static bool shutdown();
    static CS_FrameworkLayer getFrameworkLayer();
    // The bridge's class object among the component server's built-in classes.
    static CS_BuiltInClass getBuiltInClass();
    // Empty outside start-up.
    static CS_RCPtr<CleanupThread*> getCleanupThread();

    // --- the component ----------------------------------------------------------
    void initialize() override;
    bool releaseLocal(int32_t reason) override;
    void processRequest(CS_InRequest& request) override;
    using CS_SessionComponent::processRequest;
    // The channel form of destroyChannel (the listeners' closing path).
    bool destroyChannel(const CS_RCPtr<CS_Channel*>& channel) override;
    // The calling thread's bridge channel; empty while suspended or releasing.
    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    bool releaseChannel(const CS_RCPtr<CS_Channel*>& channel) override;
    bool onSuspend() override;
    bool onResume(const ClientRoles& roles) override;
    bool onRefresh() override;
    void resume(const ClientRoles& roles, uint32_t timeoutMs) override;
    bool setClassVersions(const CS_ClassVersionMap& map, int32_t flags) override;
    // A batch resumes where it stopped.
    bool canResumeRequest(CS_RequestId requestId) override;

    // --- the bridge's own slots ---------------------------------------------------
    // True throws: a plain bridge never owns its listeners.
    virtual void setOwnsListeners(bool owns);
    // A channel for an id the peer uses; empty once the release has started.
    virtual CS_RCPtr<CS_BridgeChannel*> createChannel(int32_t id, int32_t listenerId);
    // Reads one batch and hands its routed requests to their channels.
    virtual void onRouteRequests(CS_InRequest& request, int32_t headerWord);
    // Request 2: the session object that listens on the peer's channels, and
    // this bridge's block of channel ids. Failures are logged, not passed on.
    virtual void onSetChannelListener(int32_t listenerId, int32_t offset, int32_t count);
    // Installs the factory when none is installed or the new one is none.
    virtual bool setListenerFactory(CS_ChannelListenerFactory* factory);
    // Sends request 2 to the peer.
    virtual bool sendChannelListener(int32_t listenerId);
    // The sequence number and channel id of one routed request.
    virtual void writeRoutedHeader(CS_BridgeChannel* channel);
    // Not offered by a plain bridge (3022).
    virtual bool openRelayConnection(const wchar_t* target);
    virtual bool duplicate(int32_t componentId, uint32_t timeoutMs, CS_ClassVersionMap& first,
                           CS_ClassVersionMap& second);

    // --- channels -------------------------------------------------------------------
    // A new channel under id (below 1: one from this bridge's range) with the
    // listener that listenerId names (0: the listener factory's, above 0: the
    // session object registered under the bridge's listener id, below 0: none).
    CS_RCPtr<CS_BridgeChannel*> createBridgeChannel(int32_t id, int32_t listenerId);
    CS_RCPtr<CS_BridgeChannel*> getThreadChannel();
    // A channel that ended; the last one finishes a release that waits for it.
    bool destroyChannel(int32_t channelId);
    // Takes the channels out of use: all, or the ids of this side's range.
    bool discardChannels(bool all);
    // The channel under the id, if live.
    CS_RCPtr<CS_BridgeChannel*> findChannel(int32_t channelId);
    size_t getChannelCount() const;

    // --- batches, outbound ------------------------------------------------------------
    // Takes the outbound channel (the parent's, its write side) for the calling thread.
    bool lockOutboundResources(int32_t bridgeMode);
    // The bridge mode of the bytes enqueued next.
    void setHeaderWord(int32_t word) { m_headerWord = word; }
    // Adds a routed request; the batch leaves when end is set or the limit is reached.
    bool enqueue(CS_BridgeChannel* channel, const uint8_t* data, int32_t length, bool end);
    bool flushBuffer(bool final);
    bool unlockOutboundResources();
    // True when the calling thread holds the outbound resources.
    bool ownsOutboundResources() const;
    // The connection the bridge lives under: the nearest ancestor that is a
    // connection (a bridge made through a class factory has the factory as its
    // parent), else the root of its tree; empty without a parent.
    CS_RCPtr<CS_Component*> getConnectionComponent() const;
    // On a half-duplex connection: reads and dispatches the connection's
    // requests on the calling thread until the signal is set.
    void ifOneWayConnectionProcessSomeRequests(Signal& dataSignal, uint32_t timeoutMs);

    // --- relaying ---------------------------------------------------------------------
    // Asks the peer's half to connect onward (request 4) and, from bridge revision
    // 4 on, waits for its answer. Throws veltrane::Exception.
    void connectToBridgeTarget(const wchar_t* target);

    // --- state ------------------------------------------------------------------------
    const std::wstring& getName() const { return m_name; }
    int32_t getBridgeId() const { return m_bridgeId; }
    int32_t getListenerId() const { return m_listenerId.load(); }
    int32_t getUpperIdBound() const { return m_upperIdBound.load(); }
    bool isDeferredFlush() const { return m_deferredFlush.load(); }
    // Milliseconds on the monotonic clock when the local release started; 0 before.
    int64_t getReleaseTime() const { return m_releaseTime.load(); }
    ReleaseMethod* getBridgeReleaseMethod() { return m_releaseMethod.get(); }
    CS_ChannelListenerFactory* getListenerFactory();
    size_t getDiscardedCount() const;
    size_t getClosedCount() const;
    int32_t getLastChannelId() const { return m_lastChannelId.load(); }
    // The bytes waiting unread in the overflows of all the bridge's channels.
    const std::shared_ptr<std::atomic<int64_t>>& getQueuedBytes() const { return m_queuedBytes; }

    // The monotonic clock the release time is kept in.
    static int64_t monotonicMs();

private:
    typedef TObjectMap<int32_t, CS_RCPtr<CS_BridgeChannel*>> ChannelMap;
    typedef TObjectMap<uint64_t, CS_RCPtr<CS_BridgeChannel*>> ThreadMap;

    // A number of the calling thread that no later thread gets again (thread
    // handles are reused once a thread has ended).
    static uint64_t currentThreadSerial();
    // From the process-wide bridge id manager; 0 when there is none.
    static int32_t allocateBridgeId();
    static void freeBridgeId(int32_t id);

    bool initializeBufferingStreams();
    void deleteBufferingStreams();
    bool componentReleaseStarted();
    // Runs the bridge's release method; answers its result.
    int32_t runReleaseMethod(int32_t reason, uint32_t timeoutMs);
    // Closes and drops every channel of the map.
    static void closeAll(ChannelMap* map);
    void closeAllChannels();
    // The listener a session object names; null when it is none.
    CS_ChannelListener* findListener(int32_t listenerId);
    // Moves the child-id range, also when only the maximum changes.
    void setChildIdRange(uint32_t minimum, uint32_t maximum);
    CS_RCPtr<CS_Channel*> outboundChannel() const { return m_outboundChannel; }

    // The batch reader's pieces.
    void appendPending();
    // The current routed request's bytes, to the current channel or nowhere.
    void deliver();
    void dropBytes();
    // The rest of the batch body, so that the channel stands at the next message.
    void skipRestOfBatch();
    void selectChannel(int32_t id);

    // Parent's channel and the write side, for the requests that travel there.
    CS_RCPtr<CS_Channel*> parentChannel();

    // --- reader ---
    std::atomic<int32_t> m_lastChannelId{0};
    // --- writer ---
    std::unique_ptr<DataOutputStream> m_batchWriter;
    std::unique_ptr<ChannelMap> m_channels;
    std::atomic<bool> m_ownsListeners{false};
    std::atomic<bool> m_connectResult{false};
    // The thread holding the outbound resources (its serial, 0 when free).
    std::atomic<uint64_t> m_outboundOwner{0};
    std::unique_ptr<ThreadMap> m_threadMap;
    std::unique_ptr<ChannelMap> m_discarded;
    std::unique_ptr<ChannelMap> m_closed;
    std::unique_ptr<ByteArrayOutputStream> m_batchStream;
    std::unique_ptr<uint8_t[]> m_batchBuffer;
    std::unique_ptr<ChannelWrapperInputStream> m_batchInput;
    std::unique_ptr<DataInputStream> m_batchReader;
    std::wstring m_name;
    bool m_registered = false;
    std::unique_ptr<uint8_t[]> m_scratch;
    int32_t m_requestCount = 0;
    int32_t m_headerWord = 0;
    bool m_batchSent = false;
    bool m_lastFlushed = true;
    std::atomic<bool> m_deferredFlush{false};
    CS_RCPtr<CS_Channel*> m_outboundChannel;
    std::mutex m_factoryMutex;
    // The batch reader's state is one per bridge: batches that reach the bridge
    // on two threads (a router's channel and the connection's reader) are read
    // one after the other.
    std::recursive_mutex m_inboundMutex;
    CS_ChannelListenerFactory* m_listenerFactory = nullptr;
    bool m_ownsListenerFactory = false;
    std::atomic<int32_t> m_listenerId{0};
    std::atomic<int32_t> m_listenerIdSent{0};
    std::atomic<int32_t> m_upperIdBound{0x7FFFFFFF};
    // --- reader state, used by the threads that dispatch the parent's channel ---
    std::atomic<uint32_t> m_readerState{0};
    int32_t m_headerWordRead = 0;
    int32_t m_requestsLeft = 0;
    int32_t m_sequence = 0;
    int32_t m_length = 0;
    CS_RCPtr<CS_BridgeChannel*> m_currentChannel;
    int32_t m_pending = 0;
    // --- release and relaying ---
    std::atomic<int64_t> m_releaseTime{0};
    // Shared with the channels, which may outlive the bridge.
    std::shared_ptr<std::atomic<int64_t>> m_queuedBytes = std::make_shared<std::atomic<int64_t>>(0);
    std::mutex m_connectMutex;
    std::unique_ptr<Signal> m_connectSignal;
    std::unique_ptr<ReleaseMethod> m_releaseMethod;
    int32_t m_bridgeId = 0;
};

// The class object of the bridge, version 4.0.4.0.
class CS_BridgeClass : public CS_Class {
public:
    CS_BridgeClass();
    ~CS_BridgeClass() override;

    // A new CS_Bridge; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the bridge; false for null.
    bool release(CS_ComponentNode* component) override;
};
