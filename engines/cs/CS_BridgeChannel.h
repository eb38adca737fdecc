#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CS_Channel.h"
#include "CS_ChannelListener.h"
#include "CS_RCPtr.h"

class CS_Bridge;
class CircularByteArray;
class CircularByteArrayOutputStream;
class CriticalSection;
class Mutex;
class Signal;
class TimedMutex;

namespace veltrane {
class MultiChannelRequestDispatcher;
}

// A channel that travels through a bridge component instead of owning a
// connection: what it writes is handed to its bridge, which packs it with the
// bytes of the bridge's other channels into batches; what arrives for it the
// bridge appends to the channel's input pipe, and the channel tells its
// listener, which reads and dispatches the requests. While a caller waits for
// a reply on the channel, the channel is its own listener and the waiting
// thread reads and dispatches for itself.
//
// The routing thread never waits here: input that does not fit into the
// channel's 32 KB ring waits in the channel's own overflow, so one slow
// listener cannot hold up the other channels of the connection.
class CS_BridgeChannel : public CS_Channel, public CS_ChannelListener {
public:
    static constexpr int32_t kRingSize = 0x8000;
    // Routed bytes reach the pipe, and the listener its notice, in pieces of this size.
    static constexpr int32_t kAppendPiece = 0x4000;
    static constexpr int32_t kHandOverPiece = 4096;
    // Situation ids of the channel.
    enum : int {
        kErrWaitRunning = 11010,
        kErrDetached = 11017,
        kErrNoBridge = 11068,
        kErrNoConnection = 3434,
        kErrTimeout = 11126,
    };
    // The component server's last error after a reply that did not come.
    static constexpr int32_t kLastErrorTimeout = 19;
    // What may wait unread beyond the ring, per channel and per bridge: a host
    // that keeps sending on a channel nobody reads loses that channel instead
    // of growing the client without end.
    static constexpr int64_t kChannelQueueLimit = int64_t{16} << 20;
    static constexpr int64_t kBridgeQueueLimit = int64_t{64} << 20;

    CS_BridgeChannel();
    ~CS_BridgeChannel() override;

    // The bytes of all its channels' overflows together.
    typedef std::shared_ptr<std::atomic<int64_t>> QueueCounter;

    // Makes the signals, the locks and the pipe, then binds the channel to the
    // bridge as its root. False (and the failure recorded) when it could not.
    using CS_Channel::initialize;
    virtual bool initialize(const CS_RCPtr<CS_Bridge*>& bridge, int32_t channelId);
    // Answers the listener it replaced. A listener given while data waits is
    // told at once; removing the listener detaches a running reply wait.
    virtual CS_ChannelListener* setChannelListener(CS_ChannelListener* listener);
    // A notice about this channel wakes a reply wait; about another one is 3014.
    virtual void dataAvailable(CS_Channel* channel);
    virtual bool isDetached(CS_Channel* channel);

    // --- the listener face (used while a reply wait runs) ----------------------
    int32_t dataAvailable(CS_Channel* channel, int32_t byteCount) override;
    bool channelClosing(CS_Channel* channel) override;

    // --- CS_Channel ---------------------------------------------------------------
    // At the end of an outgoing request: hands over what is buffered when this
    // thread holds the bridge's outbound resources and releases them, and gives
    // a reply wait's listener back.
    void onRelease() override;
    // Closes the channel; its listener, or the bridge, destroys it.
    bool release() override;
    bool close() override;
    // Hands the buffer to the bridge as the end of the message.
    void flush() override;
    // Writers are serialised by the bridge's outbound resources.
    bool startWriting(uint32_t timeoutMs) override;
    bool endWriting() override;
    bool startReading(uint32_t timeoutMs) override;
    bool endReading() override;
    bool waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) override;
    void waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) override;
    // The message's bridge mode first (a change flushes the earlier message).
    void writeComponent(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId) override;
    void postReply(CS_InRequest& reply) override;
    void flushOutputBuffer() override;
    void writeLargeByteArray(const uint8_t* bytes, int32_t length) override;

    // --- the bridge's side ------------------------------------------------------------
    // Routed bytes for this channel; never waits. Stops once the channel is closed.
    void appendInput(int32_t count, const uint8_t* bytes, bool notify = true);
    // Tells the listener, or the process-wide dispatcher when there is none.
    bool notifyDataAvailable(int32_t count);
    // Hands bytes to the bridge; false for nothing to hand over.
    bool writeToBridge(const uint8_t* bytes, int32_t count, bool endOfMessage);

    int32_t getBridgeMode() const { return m_mode.load(); }
    int32_t getLastSequence() const { return m_lastSequence; }
    void setLastSequence(int32_t sequence) { m_lastSequence = sequence; }
    CS_RCPtr<CS_Bridge*> getBridge() const { return m_bridge; }
    CS_ChannelListener* getChannelListener();
    bool isClosed();
    bool isWaiting() const { return m_waiting.load(); }
    // Routed bytes not yet read into the channel's buffer; safe on any thread.
    int32_t pendingInput();
    // Of the pending bytes, those waiting beyond the ring.
    int64_t getOverflowBytes();

    // The dispatcher of channels without a listener, made once for the process.
    static CS_RCPtr<veltrane::MultiChannelRequestDispatcher*> getDefaultDispatcher();

private:
    // The input passed its bounds: the channel closes and drops what waits.
    void closeOverflowing();
    class PipeInput;

    // The same with the channel lock held.
    CS_ChannelListener* setChannelListenerLocked(CS_ChannelListener* listener);
    // Bytes to tell a new listener of: the buffer's when no other thread reads.
    int32_t bufferedNow();

    CS_ChannelListener* m_listener = nullptr;
    CS_ChannelListener* m_previousListener = nullptr;
    std::unique_ptr<Signal> m_dataSignal;
    std::unique_ptr<Signal> m_replySignal;
    std::atomic<bool> m_waiting{false};
    std::unique_ptr<CriticalSection> m_lock;
    std::unique_ptr<TimedMutex> m_readSide;
    CS_RCPtr<CS_Bridge*> m_bridge;
    std::unique_ptr<Mutex> m_ringLock;
    std::unique_ptr<Signal> m_roomSignal;
    std::unique_ptr<Signal> m_ringDataSignal;
    std::unique_ptr<CircularByteArray> m_ring;
    std::unique_ptr<CircularByteArrayOutputStream> m_pipeOut;
    std::unique_ptr<PipeInput> m_pipeIn;
    std::atomic<int32_t> m_mode{0};
    bool m_detached = false;
    bool m_closed = false;
    int32_t m_lastSequence = 0;
};
