#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CS_Channel.h"
#include "CS_RCPtr.h"
#include "CS_RequestId.h"

class CS_ChannelConnection;
class CS_ComponentNode;
class CS_InRequest;
class CS_Mutex;
class CS_OutRequest;
class CS_ReplyQueue;
class InputStream;
class OutputStream;
class TimedMutex;

// The channel of one connection to the host. It lies on the streams that the
// connection's protocol handler stacked and supplies what CS_Channel leaves
// open: sending and receiving the 4096-byte buffers, the read and write sides
// as timed recursive locks, the connection's own request header (request id,
// path length, path ids), and reply waiting in half-duplex and duplex mode.
//
// With packet framing on, every buffer that leaves is preceded by a five-byte
// header (type 1 more follows / 2 the message ends, big-endian length), and a
// read never passes the end of the current packet, so the receive step can
// throw away the rest of a request that failed and keep the connection.
//
// The streams are not owned. Whoever frees them releases the channel first:
// from then on the channel no longer touches them, however long it lives.
class CS_ConnectionChannel : public CS_Channel {
public:
    // Input packet types; 0 none read yet, 3 a header could not be read.
    enum : int32_t { kPacketNone = 0, kPacketMore = 1, kPacketLast = 2, kPacketBroken = 3 };
    // Packet modes: off, on, on and the next flushOutputBuffer ends the message.
    enum : int32_t { kFramingOff = 0, kFramingOn = 1, kFramingEndMessage = 2 };
    // Header reads that may come back empty before a packet header counts as missing.
    static constexpr int32_t kHeaderReadAttempts = 1002;
    // The built-in waits of the receive step and of the duplex hand-over.
    static constexpr uint32_t kReadSideTimeoutMs = 60000;
    static constexpr uint32_t kHandOverTimeoutMs = 10000;
    static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

    CS_ConnectionChannel();
    ~CS_ConnectionChannel() override;

    // Binds the base and remembers the root's connection interface.
    bool initialize(const CS_RCPtr<CS_ComponentNode*>& root, InputStream* input) override;
    // Stores the streams, makes the sides and the reply queue, then binds the
    // base. False on any failure; never throws. The last argument is not used.
    virtual bool initialize(const CS_RCPtr<CS_ComponentNode*>& root, InputStream* input, OutputStream* output,
                            int32_t unused = 0);
    // Forgets the last component and the streams (waiting for a stream call in
    // progress), then unbinds the base.
    bool release() override;

    // --- writing ------------------------------------------------------------
    // Ends the message: with framing on, always a type-2 packet.
    void flush() override;
    void flushOutputBuffer() override;
    void writeLargeByteArray(const uint8_t* bytes, int32_t length) override;
    // Request id, path length 0..10, the path ids from the root's child down.
    void writeComponent(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId) override;

    // --- reading ------------------------------------------------------------
    void fill(int32_t bytesRequested) override;
    // Reads the next packet header when the current packet is used up; with
    // more, empty packets are passed over. Never throws: false marks the packet
    // broken (type 3) after the failure was recorded and reported.
    bool readPacketHeader(bool more);
    // Unread bytes; a packet header waiting in the stream is read, not counted.
    int32_t available() override;
    virtual int32_t skip(int32_t count);
    // Everything of the current packet not handed out yet.
    virtual int32_t skipPacket();
    // The rest of the current message, up to and including its type-2 packet.
    virtual int32_t skipMessage();
    CS_RCPtr<CS_ComponentNode*> readComponent(CS_RequestId& requestId) override;
    // Every read goes through fill and the packet bookkeeping.
    int32_t readLargeByteArray(uint8_t* buffer, int32_t offset, int32_t length) override;

    // --- sides --------------------------------------------------------------
    bool startWriting(uint32_t timeoutMs) override;
    // Gives the write side back completely; false when the caller held none.
    bool endWriting() override;
    bool startReading(uint32_t timeoutMs) override;
    // Gives the read side back completely; false when the caller held none.
    bool endReading() override;
    // True when the calling thread holds the read side.
    bool readSideHeldByCaller() const;
    // Gives one level of the read side back (the caller's own, taken by startReading).
    void releaseReadLevel();
    // For a caller that holds the read side between requests and reads for
    // itself: 1 when input is buffered or waiting, 0 when none came within
    // waitMs, -1 when the input has ended.
    int32_t awaitInput(uint32_t waitMs);

    // --- incoming data and replies ------------------------------------------
    // One receive step of the reader thread: reads and dispatches requests while
    // input is available. Returns after a failure that the recovery absorbed and
    // after a quiet termination; throws a CS_Exception when the connection must end.
    // Like every operation that dispatches, it needs the channel held by a CS_RCPtr.
    void processData();
    void waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) override;
    // Returns with the reply's header read and the read side held by the caller,
    // who reads the body and gives the side back (endReading, or releaseChannel).
    bool waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) override;
    void postReply(CS_InRequest& reply) override;

    // --- state --------------------------------------------------------------
    // The connection start switches framing on once; nothing switches it off.
    void setPacketMode(int32_t mode) { m_packetMode.store(mode, std::memory_order_release); }
    int32_t getPacketMode() const { return m_packetMode.load(std::memory_order_acquire); }
    int32_t getPacketType() const { return m_packetType; }
    int32_t getPacketLength() const { return m_packetLength; }
    int32_t getPacketBytesTaken() const { return m_packetTaken; }
    CS_RCPtr<CS_ComponentNode*> getLastComponent() const { return m_lastComponent; }
    CS_RequestId getLastRequestId() const { return m_lastRequestId; }
    CS_ReplyQueue* getReplyQueue() const { return m_replyQueue.get(); }
    // The connection interface of the root; null when there is no root or it is no connection.
    static CS_ChannelConnection* connectionOf(const CS_RCPtr<CS_ComponentNode*>& root);

private:
    friend class CS_ReplyQueue;

    // Stream calls pass it; closing it waits for the calls in progress and holds
    // new ones back meanwhile, so that the stream pointers can change safely.
    class StreamGate {
    public:
        void enter();
        void leave();
        // Runs change with no stream call in progress.
        template <class F>
        void close(F change) {
            std::unique_lock<std::mutex> guard(m_mutex);
            m_changed.wait(guard, [this] { return !m_closing; });
            m_closing = true;
            m_changed.wait(guard, [this] { return m_active == 0; });
            change();
            m_closing = false;
            m_changed.notify_all();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        int32_t m_active = 0;
        bool m_closing = false;
    };

    // connectionOf(root), answered from what initialize found for its root
    // without a type query; another root is looked up as before.
    CS_ChannelConnection* connectionFor(const CS_RCPtr<CS_ComponentNode*>& root) const;
    CS_ChannelConnection* boundConnection() const { return connectionFor(m_root); }
    // Remembers the connection interface of the root just bound (none after release).
    void rememberConnection();

    // The shared body of both waitForReply forms. holdThroughReply: the reply
    // object holds the read side (its end gives it back); otherwise the caller does.
    void waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs, bool holdThroughReply);
    // Reads for itself until the reply has come (half-duplex mode, or the reader
    // thread). startMs: when the caller's wait began (steady clock).
    void readUntilReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs, int64_t startMs,
                        bool holdThroughReply);
    // A reply that reaches a thread reading for itself but answers another
    // component, for which a caller waits in the reply queue.
    bool isReplyForAnotherCaller(CS_InRequest& reply, CS_InRequest& pending);
    // Waits until input is buffered or in the stream; false once the caller's time is up.
    bool waitForInput(uint32_t timeoutMs, int64_t startMs);
    // fill(1) for a caller reading for itself: the end of the input raises 11018.
    void fillOrEnd();
    // Reads exactly length header bytes from the stream; which numbers the message.
    void readHeaderBytes(uint8_t* bytes, int32_t length, int which);
    // Levels of the read side that the calling thread holds, all given back.
    int32_t releaseReadSide();
    // Takes the read side again, levels times (at least once to wait for it);
    // when levels is 0 the wait's level is given back again.
    bool retakeReadSide(int32_t levels, uint32_t timeoutMs);
    // The stream calls, under the stream gate; -1 without a stream.
    int32_t streamRead(uint8_t* buffer, int32_t offset, int32_t length);
    int32_t streamAvailable();
    void streamWrite(const uint8_t* buffer, int32_t length);
    void streamFlush();
    void updateRate(int64_t elapsedNanos, int32_t count);
    // Before the first bytes of a request leave in duplex mode: reserves the
    // reply's slot, so that a reply that comes before its caller waits finds it.
    void reserveReplySlot();
    // The request's message ended or its writer gave up: a reservation that no
    // caller took up is withdrawn.
    void withdrawReplySlot();
    // The failure path of processData; returns normally only after a recovery.
    void endFailedStep(int id, bool readSideTaken, const CS_RCPtr<CS_ComponentNode*>& root,
                       const CS_RCPtr<CS_ProgramMonitor*>& monitor);

    static constexpr int32_t kFrameHeaderSize = 5;
    // Longest wait on the socket between two looks at what the streams hold.
    static constexpr uint32_t kInputLookMs = 100;
    // One outgoing packet, header first, as it leaves.
    uint8_t m_frame[kFrameHeaderSize + kBufferSize];
    int32_t m_packetLength = 0;
    int32_t m_packetTaken = 0;
    int32_t m_packetType = kPacketNone;
    std::atomic<int32_t> m_packetMode{kFramingOff};
    // The root that initialize bound (null after release) and its connection
    // interface (null when it is none); the root keeps the connection alive.
    std::atomic<CS_ComponentNode*> m_connectionRoot{nullptr};
    std::atomic<CS_ChannelConnection*> m_connection{nullptr};
    // The reader is about to read a request header: the end of the previous
    // message may be passed. Inside a message a read stops at its end.
    bool m_atMessageStart = true;
    // The last fill found the end of the input (the read side's holder only).
    bool m_inputEnded = false;
    OutputStream* m_outputStream = nullptr;
    StreamGate m_streamGate;
    std::unique_ptr<TimedMutex> m_readSide;
    std::unique_ptr<CS_Mutex> m_writeSide;
    std::unique_ptr<CS_ReplyQueue> m_replyQueue;
    // The reply that a caller reading for itself waits for, and that caller.
    std::atomic<CS_InRequest*> m_pendingReply{nullptr};
    std::atomic<pthread_t> m_pendingOwner{0};
    CS_RCPtr<CS_ComponentNode*> m_lastComponent;
    CS_RequestId m_lastRequestId = -1;
    // The request being written and the slot reserved for its reply; only the
    // holder of the write side touches them.
    CS_RCPtr<CS_ComponentNode*> m_writingTarget;
    CS_RequestId m_writingRequestId = -1;
    CS_RCPtr<CS_ComponentNode*> m_reservedTarget;
    bool m_endingMessage = false;
    CS_RCPtr<CS_ComponentNode*> m_heldBackTarget;
    CS_RequestId m_heldBackRequestId = 0;
};
