#include "CS_ConnectionChannel.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "CS_ChannelConnection.h"
#include "CS_ComponentNode.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_Mutex.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_ReplyQueue.h"
#include "CS_ResumableRequestHandler.h"
#include "InputStream.h"
#include "OutputStream.h"
#include "Signal.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "TimedMutex.h"
#include "VeltraneException.h"

using csfail::kFrameworkModule;

namespace {

constexpr uint32_t kFrameFlags = 0x40000010;

const char* messageOf(const Throwable& e) { return e.getMessage() != nullptr ? e.getMessage() : ""; }

bool messageIs(const Throwable& e, const char* text) { return std::strcmp(messageOf(e), text) == 0; }

// Inside a catch block: the monitor that carries the caught failure. A
// CS_Exception keeps its record, a stream exception becomes situation 11114 with
// its message, anything else 3012 with otherFlags.
CS_RCPtr<CS_ProgramMonitor*> caughtFailure(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t otherFlags) {
    try {
        throw;
    } catch (const CS_Exception& e) {
        return e.record(CS_FLAGS_CAUGHT, kFrameworkModule, monitor);
    } catch (const ::Exception& e) {
        csfail::situation(monitor, 0x4000000A, 11114, L"%hs", messageOf(e));
    } catch (...) {
        csfail::situation(monitor, otherFlags, 3012, nullptr);
    }
    return monitor;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What is left of the caller's time; the all-ones value stays without limit.
uint32_t remainingMs(uint32_t timeoutMs, int64_t startMs) {
    if (timeoutMs == CS_ConnectionChannel::kNoTimeout) return timeoutMs;
    int64_t left = static_cast<int64_t>(timeoutMs) - (steadyMs() - startMs);
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// A stream that answers an empty read is given a moment before it is asked
// again, instead of being asked again at once (1 ms; shortened in tests). On a
// socket the moment ends as soon as input comes.
void pauseBeforeRetry(CS_ChannelConnection* connection) {
    int64_t micros = static_cast<int64_t>(1000.0 * veltrane::TimeScale::get());
    if (connection != nullptr && micros >= 1000 && connection->canWaitForInput()) {
        connection->waitReadable(static_cast<uint32_t>(micros / 1000));
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(micros > 0 ? micros : 1));
}

// The stream's way of saying that its input has ended.
bool isEndOfInput(const ::Exception& e) {
    return dynamic_cast<const EOFException*>(&e) != nullptr || messageIs(e, "EOF") ||
           messageIs(e, "End of File") || messageIs(e, "End of file");
}

bool heldByCaller(const TimedMutex& mutex) {
    return mutex.getRecursionCount() > 0 && pthread_equal(mutex.getOwner(), pthread_self());
}

// Gives every level back that the caller holds, however many it took (a receive
// step takes one per request it handles); false when it held none.
template <class M>
bool giveBackCompletely(M& mutex) {
    if (!mutex.unlock()) return false;
    while (mutex.unlock()) {
    }
    return true;
}

const wchar_t* classNameOf(const CS_RCPtr<CS_ComponentNode*>& component) {
    const wchar_t* name = component ? component->getLocalClassName() : nullptr;
    return name != nullptr ? name : L"null";
}

uint32_t address32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The program monitor of a root (else the process-wide one), fetched only when
// a failure first needs it: the success path never walks up the parents.
class LazyMonitor {
public:
    explicit LazyMonitor(const CS_RCPtr<CS_ComponentNode*>& root) : m_root(root) {}
    LazyMonitor(const LazyMonitor&) = delete;
    LazyMonitor& operator=(const LazyMonitor&) = delete;

    const CS_RCPtr<CS_ProgramMonitor*>& get() {
        if (!m_monitor) {
            try {
                if (m_root) m_monitor = m_root->getProgramMonitor();
            } catch (...) {
            }
            if (!m_monitor) m_monitor = csfail::processMonitor();
        }
        return m_monitor;
    }
    operator const CS_RCPtr<CS_ProgramMonitor*>&() { return get(); }  // NOLINT: stands in for the monitor

private:
    const CS_RCPtr<CS_ComponentNode*>& m_root;
    CS_RCPtr<CS_ProgramMonitor*> m_monitor;
};

// Scoped pass through the stream gate.
template <class Gate>
class GatePass {
public:
    explicit GatePass(Gate& gate) : m_gate(gate) { m_gate.enter(); }
    ~GatePass() { m_gate.leave(); }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

private:
    Gate& m_gate;
};

}  // namespace

// --- the stream gate ---------------------------------------------------------

void CS_ConnectionChannel::StreamGate::enter() {
    std::unique_lock<std::mutex> guard(m_mutex);
    m_changed.wait(guard, [this] { return !m_closing; });
    ++m_active;
}

void CS_ConnectionChannel::StreamGate::leave() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (--m_active == 0) m_changed.notify_all();
}

// --- construction ------------------------------------------------------------

CS_ConnectionChannel::CS_ConnectionChannel() = default;

CS_ConnectionChannel::~CS_ConnectionChannel() {
    m_lastComponent = nullptr;
    m_heldBackTarget = nullptr;
    m_writingTarget = nullptr;
    m_reservedTarget = nullptr;
    // Wakes every caller still waiting for a reply; each reports its request as cancelled.
    m_replyQueue.reset();
    m_pendingReply.store(nullptr);
    m_writeSide.reset();
    m_readSide.reset();
}

CS_ChannelConnection* CS_ConnectionChannel::connectionOf(const CS_RCPtr<CS_ComponentNode*>& root) {
    return dynamic_cast<CS_ChannelConnection*>(root.get());
}

CS_ChannelConnection* CS_ConnectionChannel::connectionFor(const CS_RCPtr<CS_ComponentNode*>& root) const {
    CS_ComponentNode* node = root.get();
    if (node == nullptr) return nullptr;
    // The bound root cannot go (and its address be reused) while the channel
    // or the caller holds it, so a match is that very root.
    if (m_connectionRoot.load(std::memory_order_acquire) == node)
        return m_connection.load(std::memory_order_acquire);
    return connectionOf(root);
}

void CS_ConnectionChannel::rememberConnection() {
    CS_RCPtr<CS_ComponentNode*> root = m_root;
    m_connectionRoot.store(nullptr, std::memory_order_release);
    m_connection.store(connectionOf(root), std::memory_order_release);
    m_connectionRoot.store(root.get(), std::memory_order_release);
}

bool CS_ConnectionChannel::initialize(const CS_RCPtr<CS_ComponentNode*>& root, InputStream* input) {
    bool bound = CS_Channel::initialize(root, input);
    rememberConnection();
    return bound;
}

bool CS_ConnectionChannel::initialize(const CS_RCPtr<CS_ComponentNode*>& root, InputStream* input,
                                      OutputStream* output, int32_t /*unused*/) {
    try {
        m_streamGate.close([&] {
            m_inputStream = input;
            m_outputStream = output;
        });
        m_lastComponent = nullptr;
        m_lastRequestId = -1;
        try {
            m_writeSide.reset(new CS_Mutex());
            m_readSide.reset(new TimedMutex());
            m_replyQueue.reset(new CS_ReplyQueue(this));
        } catch (const CS_Exception&) {
            throw;
        } catch (...) {
            csfail::raise(3016, getProgramMonitor());
        }
        return CS_ConnectionChannel::initialize(root, input);
    } catch (...) {
        try {
            csfail::caught(getProgramMonitor(), 0x40000009);
        } catch (...) {
        }
        return false;
    }
}

bool CS_ConnectionChannel::release() {
    m_lastComponent = nullptr;
    // Whoever frees the streams releases the channel first.
    m_streamGate.close([this] {
        m_inputStream = nullptr;
        m_outputStream = nullptr;
    });
    bool released = CS_Channel::release();
    rememberConnection();
    return released;
}

// --- stream calls ------------------------------------------------------------

int32_t CS_ConnectionChannel::streamRead(uint8_t* buffer, int32_t offset, int32_t length) {
    GatePass<StreamGate> pass(m_streamGate);
    if (m_inputStream == nullptr) return -1;
    return m_inputStream->read(buffer, offset, length);
}

int32_t CS_ConnectionChannel::streamAvailable() {
    GatePass<StreamGate> pass(m_streamGate);
    if (m_inputStream == nullptr) return 0;
    return m_inputStream->available();
}

void CS_ConnectionChannel::streamWrite(const uint8_t* buffer, int32_t length) {
    GatePass<StreamGate> pass(m_streamGate);
    if (m_outputStream == nullptr) csfail::raise(3014, getProgramMonitor());
    m_outputStream->write(buffer, 0, length);
}

void CS_ConnectionChannel::streamFlush() {
    GatePass<StreamGate> pass(m_streamGate);
    if (m_outputStream == nullptr) csfail::raise(3014, getProgramMonitor());
    m_outputStream->flush();
}

// --- writing -----------------------------------------------------------------

void CS_ConnectionChannel::reserveReplySlot() {
    CS_RCPtr<CS_ComponentNode*> target = m_writingTarget;
    m_writingTarget = nullptr;
    // A reply expects no reply; half-duplex callers and the reader thread read for themselves.
    if (!target || m_writingRequestId == CS_REQ_REPLY || !m_replyQueue) return;
    CS_ChannelConnection* connection = boundConnection();
    if (connection == nullptr || connection->getMode() != CS_ChannelConnection::kDuplex ||
        connection->isReaderThread())
        return;
    if (m_replyQueue->reserve(target.get())) m_reservedTarget = target;
}

void CS_ConnectionChannel::withdrawReplySlot() {
    m_writingTarget = nullptr;
    CS_RCPtr<CS_ComponentNode*> target = m_reservedTarget;
    m_reservedTarget = nullptr;
    if (target && m_replyQueue) m_replyQueue->withdraw(target.get());
}

void CS_ConnectionChannel::flushOutputBuffer() {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Only a buffer that leaves before the message ends can be answered
        // before its caller waits; a waiting caller registers before the end.
        if (m_writingTarget && !m_endingMessage && m_outputPosition > 0) reserveReplySlot();
        int32_t mode = getPacketMode();
        if (mode != kFramingOff && (m_outputPosition > 0 || mode == kFramingEndMessage)) {
            // The header and its bytes leave in one write.
            uint32_t count = static_cast<uint32_t>(m_outputPosition);
            m_frame[0] = static_cast<uint8_t>(mode);
            m_frame[1] = static_cast<uint8_t>(count >> 24);
            m_frame[2] = static_cast<uint8_t>(count >> 16);
            m_frame[3] = static_cast<uint8_t>(count >> 8);
            m_frame[4] = static_cast<uint8_t>(count);
            if (count > 0) std::memcpy(m_frame + kFrameHeaderSize, m_output, count);
            streamWrite(m_frame, kFrameHeaderSize + static_cast<int32_t>(count));
            m_packetMode.store(kFramingOn, std::memory_order_release);
            m_outputPosition = 0;
            m_outputMark = -1;
            return;
        }
        if (m_outputPosition > 0) {
            streamWrite(m_output, m_outputPosition);
            m_outputPosition = 0;
            m_outputMark = -1;
        }
        return;
    } catch (const CS_Exception& e) {
        error = e.record(CS_FLAGS_CAUGHT, kFrameworkModule, getProgramMonitor());
    } catch (const ::Exception& e) {
        error = getProgramMonitor();
        csfail::situation(error, 0x4000000A, messageIs(e, "Pipe was closed") ? 11341 : 11114, L"%hs",
                          messageOf(e));
    } catch (...) {
        error = getProgramMonitor();
        csfail::situation(error, 0x40000009, 3012, nullptr);
    }
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::flushOutputBuffer ()");
    csfail::rethrow(error);
}

void CS_ConnectionChannel::flush() {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        int32_t on = kFramingOn;
        m_packetMode.compare_exchange_strong(on, kFramingEndMessage, std::memory_order_acq_rel);
        m_endingMessage = true;
        flushOutputBuffer();
        streamFlush();
        m_endingMessage = false;
        withdrawReplySlot();
        return;
    } catch (...) {
        error = caughtFailure(getProgramMonitor(), 0x40000009);
    }
    m_endingMessage = false;
    withdrawReplySlot();
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::flush()");
    csfail::rethrow(error);
}

void CS_ConnectionChannel::writeLargeByteArray(const uint8_t* bytes, int32_t length) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (length > 0 && bytes == nullptr) csfail::raise(3015, getProgramMonitor());
        if (m_outputPosition > 0) flushOutputBuffer();
        // Each piece leaves as a packet of its own; the buffer never grows.
        // (The written-byte counter is kept by CS_Channel::write, the caller.)
        for (int32_t offset = 0; offset < length;) {
            int32_t n = std::min(kBufferSize, length - offset);
            std::memcpy(m_output, bytes + offset, static_cast<size_t>(n));
            m_outputPosition = n;
            flushOutputBuffer();
            offset += n;
        }
        m_outputMark = -1;
        return;
    } catch (...) {
        error = caughtFailure(getProgramMonitor(), 0x40000009);
    }
    csfail::frame(error, kFrameFlags,
                  L"Stack Trace: CS_ConnectionChannel::writeLargeByteArray (bytes = 0x%x, count = %d)",
                  address32(bytes), length);
    csfail::rethrow(error);
}

void CS_ConnectionChannel::writeComponent(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        if (!target) csfail::raise(3015, getProgramMonitor());
        // Only the root's address is compared: the walk stops at it.
        const CS_ComponentNode* root = m_root.get();
        int32_t ids[kMaxPathLength];
        int32_t depth = 0;
        // The caller holds the target; each parent above it is held here.
        CS_ComponentNode* node = target.get();
        CS_RCPtr<CS_ComponentNode*> held;
        // The walk is bounded, so a parent chain that loops cannot hang the writer.
        while (node != root) {
            if (depth < kMaxPathLength) ids[depth] = node->getId();
            if (++depth > 1000) csfail::raise(3014, getProgramMonitor());
            CS_RCPtr<CS_ComponentNode*> parent = node->getParent();
            if (!parent) csfail::raise(11068, getProgramMonitor());
            held = std::move(parent);
            node = held.get();
        }
        if (depth > kMaxPathLength) csfail::raise(3014, getProgramMonitor());
        // A new message: a reservation of the previous one is over.
        withdrawReplySlot();
        m_writingTarget = target;
        m_writingRequestId = requestId;
        writeInt(requestId);
        writeInt(depth);
        while (depth > 0) writeInt(ids[--depth]);
        return;
    } catch (...) {
        error = csfail::caught(getProgramMonitor(), 0x40000009);
    }
    csfail::frame(
        error, kFrameFlags,
        L"Stack Trace: CS_ConnectionChannel::writeComponent () - component = 0x%x, requestID = 0x%x",
        address32(target.get()), static_cast<uint32_t>(requestId));
    csfail::rethrow(error);
}

// --- reading -----------------------------------------------------------------

void CS_ConnectionChannel::readHeaderBytes(uint8_t* bytes, int32_t length, int which) {
    int32_t got = 0;
    for (int32_t attempt = 1;; ++attempt) {
        int32_t n = streamRead(bytes, got, length - got);
        if (n < 0) csfail::raise(11018, getProgramMonitor());
        got += n;
        if (got >= length) return;
        // The whole header is asked for at once: once its first byte is in, the
        // rest counts as the second part.
        if (which == 1 && got > 0) {
            readHeaderBytes(bytes + got, length - got, 2);
            return;
        }
        if (attempt == 1) {
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            csfail::frame(monitor, 0x4000000C,
                          which == 1 ? L"CS_ConnectionChannel::fill (): There is no available data (1)."
                                     : L"CS_ConnectionChannel::fill (): There is no available data. (2)");
            csfail::report(monitor);
        }
        if (attempt >= kHeaderReadAttempts) csfail::raise(11018, getProgramMonitor());
        if (n == 0) pauseBeforeRetry(boundConnection());
    }
}

bool CS_ConnectionChannel::readPacketHeader(bool more) {
    if (getPacketMode() == kFramingOff) return true;
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Once a header was lost the packet boundaries are unknown.
        if (m_packetType == kPacketBroken) csfail::raise(11121, getProgramMonitor());
        for (;;) {
            if (m_packetTaken == m_packetLength) {
                uint8_t header[5];
                readHeaderBytes(header, 5, 1);
                m_packetType = header[0];
                m_packetLength = static_cast<int32_t>((static_cast<uint32_t>(header[1]) << 24) |
                                                      (static_cast<uint32_t>(header[2]) << 16) |
                                                      (static_cast<uint32_t>(header[3]) << 8) | header[4]);
                m_packetTaken = 0;
                if (m_packetType != kPacketMore && m_packetType != kPacketLast)
                    csfail::raise(11121, getProgramMonitor());
            } else if (m_packetLength < m_packetTaken) {
                csfail::raise(3014, getProgramMonitor());
            }
            if (m_packetLength > 0) return true;
            if (m_packetLength < 0) csfail::raise(11121, getProgramMonitor());
            // An empty type-2 packet ends the message being read; only a reader
            // that starts the next message passes it.
            if (!more || (m_packetType == kPacketLast && !m_atMessageStart)) return true;
        }
    } catch (...) {
        error = caughtFailure(getProgramMonitor(), 0x00000009);
    }
    m_packetType = kPacketBroken;
    try {
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::readPacketHeader ()");
        csfail::report(error);
    } catch (...) {
    }
    return false;
}

void CS_ConnectionChannel::updateRate(int64_t elapsedNanos, int32_t count) {
    if (elapsedNanos <= 0) elapsedNanos = 500000;
    m_elapsedNanos += elapsedNanos;
    m_totalRead += count;
    int64_t diff = m_totalRead - m_bytesAtLastEstimate;
    if (m_bitRate == 0 || (diff > m_rateThreshold && m_elapsedNanos != 0)) {
        // 128 bits: the byte count times 8e9 overflows 64 bits past about 1 GB.
        __int128 bits = static_cast<__int128>(diff) * 8000000000LL;
        m_bitRate = static_cast<int64_t>(bits / m_elapsedNanos);
        m_bytesAtLastEstimate = m_totalRead;
        m_elapsedNanos = 0;
    }
}

void CS_ConnectionChannel::fill(int32_t bytesRequested) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        // Unread bytes are never overwritten.
        if (m_inputPosition < m_inputLimit) return;
        const int32_t mode = getPacketMode();
        if (mode != kFramingOff && !m_atMessageStart && m_packetType == kPacketLast &&
            m_packetTaken == m_packetLength) {
            // The request's message has ended: what follows is the next request,
            // never the rest of this one.
            m_inputLimit = m_inputPosition;
            return;
        }
        if (!readPacketHeader(true)) csfail::rethrow(getProgramMonitor());
        makeRoomForInput();
        int32_t room = kBufferSize - m_inputPosition;
        // One read never passes the end of the current packet.
        if (mode != kFramingOff)
            room = static_cast<int32_t>(std::min<int64_t>(room, int64_t{m_packetLength} - m_packetTaken));
        // The clock is read only around a read that can feed the rate estimate.
        const bool timed = room > kRateReadBytes;
        int64_t before = timed ? currentTimeNanos() : 0;
        m_inputEnded = false;
        int32_t count = room > 0 ? streamRead(m_input, m_inputPosition, room) : 0;
        if (count < 0) m_inputEnded = true;
        if (timed && count > kRateReadBytes) updateRate(currentTimeNanos() - before, count);
        if (count > 0) {
            m_inputLimit = m_inputPosition + count;
            if (mode != kFramingOff) m_packetTaken += count;
            m_atMessageStart = false;
        } else {
            m_inputLimit = m_inputPosition;
        }
        return;
    } catch (const CS_Exception& e) {
        error = e.record(CS_FLAGS_CAUGHT, kFrameworkModule, getProgramMonitor());
    } catch (const ::Exception& e) {
        m_inputEnded = isEndOfInput(e);
        // A quiet termination: the receive step holds the request back and retries.
        if (messageIs(e, "Resource temporarily unavailable"))
            throw veltrane::Exception(CS_ERR_QUIET_TERMINATION, nullptr);
        error = getProgramMonitor();
        if (messageIs(e, "Pipe was closed")) {
            csfail::situation(error, 0x40000020, 11341, L"%hs", messageOf(e));
        } else {
            csfail::situation(error, 0x4000000A, 11114, L"%hs", messageOf(e));
        }
    } catch (...) {
        error = getProgramMonitor();
        csfail::situation(error, 0x40000009, 3012, nullptr);
    }
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::fill (bytesRequested = %d)",
                  bytesRequested);
    csfail::rethrow(error);
}

int32_t CS_ConnectionChannel::readLargeByteArray(uint8_t*, int32_t, int32_t) { return 0; }

int32_t CS_ConnectionChannel::available() {
    CS_RCPtr<CS_ProgramMonitor*> error;
    bool taken = false;
    int32_t n = 0;
    try {
        if (!startReading(veltrane::TimeScale::scaled(kReadSideTimeoutMs)))
            csfail::rethrow(getProgramMonitor());
        taken = true;
        // Buffered bytes answer without asking the stream.
        n = m_inputLimit - m_inputPosition;
        if (n <= 0) n = std::max(streamAvailable(), 0);
        if (n >= 1 && m_inputPosition >= m_inputLimit && getPacketMode() != kFramingOff) {
            // A waiting header is read here, so that its bytes do not count as data.
            if (!readPacketHeader(false)) csfail::rethrow(getProgramMonitor());
            n = m_inputLimit - m_inputPosition;
            if (n <= 0) n = std::max(streamAvailable(), 0);
        }
    } catch (...) {
        error = caughtFailure(getProgramMonitor(), 0x00000009);
    }
    // Only the level taken here goes back: a caller that held the side keeps it.
    if (taken) m_readSide->unlock();
    if (!error) return n;
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::available ()");
    csfail::rethrow(error);
}

int32_t CS_ConnectionChannel::skip(int32_t count) {
    if (m_packetType == kPacketBroken) csfail::raise(11121, getProgramMonitor());
    if (count < 1) return 0;
    int32_t left = count;
    for (;;) {
        int32_t k = std::min(left, m_inputLimit - m_inputPosition);
        if (k > 0) {
            m_inputPosition += k;
            m_read += static_cast<uint32_t>(k);
            left -= k;
        }
        if (left == 0) return count;
        fill(1);
        if (m_inputPosition >= m_inputLimit) csfail::raise(11018, getProgramMonitor());
    }
}

int32_t CS_ConnectionChannel::skipPacket() {
    if (m_packetType == kPacketBroken) csfail::raise(11121, getProgramMonitor());
    int64_t left = (int64_t{m_packetLength} - m_packetTaken) + (m_inputLimit - m_inputPosition);
    int64_t total = 0;
    while (left > 0) {
        int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
        total += skip(piece);
        left -= piece;
    }
    return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

int32_t CS_ConnectionChannel::skipMessage() {
    if (m_packetType == kPacketBroken) csfail::raise(11121, getProgramMonitor());
    int64_t total = 0;
    while (m_packetType == kPacketMore) {
        total += skipPacket();
        // Only the next header: an empty type-2 packet ends this message right
        // here, and the packet behind it already belongs to the next one.
        if (!readPacketHeader(false)) csfail::rethrow(getProgramMonitor());
    }
    total += skipPacket();
    return static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
}

CS_RCPtr<CS_ComponentNode*> CS_ConnectionChannel::readComponent(CS_RequestId& requestId) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    CS_RCPtr<CS_ComponentNode*> current;
    int32_t id = -1;
    int32_t count = 0;
    int32_t lastId = 0;
    m_atMessageStart = true;
    try {
        id = readInt();
        m_atMessageStart = false;
        count = readInt();
        if (count < 0 || count > kMaxPathLength) csfail::raise(11121, getProgramMonitor());
        current = m_root;
        bool noted = false;
        // Every id of the path is read, also after one named no component, so
        // that the arguments that follow are where the request put them.
        for (int32_t i = 0; i < count; ++i) {
            lastId = readInt();
            if (current) {
                try {
                    current = current->getChild(lastId);
                } catch (...) {
                    current = nullptr;
                }
            }
            if (!current && !noted) {
                noted = true;
                csfail::situation(getProgramMonitor(), 0x4000000A, 11112, nullptr);
            }
        }
        if (!current) csfail::raise(11068, getProgramMonitor());
        m_lastComponent = current;
        m_lastRequestId = id;
        requestId = id;
        return current;
    } catch (const CS_Exception& e) {
        m_atMessageStart = false;
        error = e.record(CS_FLAGS_CAUGHT, kFrameworkModule, getProgramMonitor());
    } catch (const veltrane::Exception& e) {
        m_atMessageStart = false;
        // A quiet termination goes to the receive step as it is.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        error = getProgramMonitor();
    } catch (...) {
        m_atMessageStart = false;
        error = csfail::caught(getProgramMonitor(), 0x40000009);
    }
    CS_RCPtr<CS_ComponentNode*> last = m_lastComponent;
    csfail::frame(error, 0x40000010,
                  L"Failed to read component: component = %s, requestID = 0x%x, numIds = %d, id = %d, "
                  L"lastComponent = %s, lastRequestId = 0x%0x",
                  classNameOf(current), static_cast<uint32_t>(id), count, lastId, classNameOf(last),
                  static_cast<uint32_t>(m_lastRequestId));
    csfail::rethrow(error);
}

// --- sides -------------------------------------------------------------------

bool CS_ConnectionChannel::startWriting(uint32_t timeoutMs) {
    CS_Mutex* side = m_writeSide.get();
    if (side == nullptr) return false;
    int result = side->lock(timeoutMs);
    if (result == 0) return true;
    if (result == 258) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::situation(monitor, 0x0000000C, 11040, nullptr);
        csfail::frame(monitor, 0x40000008, L"CS_ConnectionChannel::startWriting ()");
    }
    return false;
}

bool CS_ConnectionChannel::endWriting() {
    CS_Mutex* side = m_writeSide.get();
    if (side == nullptr) return false;
    // Before the side goes: the next writer owns these.
    if (side->isHeldByCaller()) withdrawReplySlot();
    return giveBackCompletely(*side);
}

bool CS_ConnectionChannel::startReading(uint32_t timeoutMs) {
    TimedMutex* side = m_readSide.get();
    if (side == nullptr) return false;
    int result = side->lock(timeoutMs);
    if (result == 0) return true;
    if (result == 258) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::situation(monitor, 0x4000000A, 11029, nullptr);
        csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::startReading()");
    }
    return false;
}

bool CS_ConnectionChannel::endReading() {
    TimedMutex* side = m_readSide.get();
    if (side == nullptr) return false;
    bool heldAny = heldByCaller(*side);
    bool released = giveBackCompletely(*side);
    if (heldAny && m_replyQueue) {
        CS_ChannelConnection* connection = boundConnection();
        if (connection != nullptr && connection->getMode() == CS_ChannelConnection::kDuplex)
            m_replyQueue->signalHandOver();
    }
    return released;
}

bool CS_ConnectionChannel::readSideHeldByCaller() const { return m_readSide && heldByCaller(*m_readSide); }

void CS_ConnectionChannel::releaseReadLevel() {
    if (m_readSide) m_readSide->unlock();
}

int32_t CS_ConnectionChannel::awaitInput(uint32_t waitMs) {
    if (m_inputLimit > m_inputPosition) return 1;
    {
        GatePass<StreamGate> pass(m_streamGate);
        if (m_inputStream == nullptr) return -1;
        if (m_inputStream->available() > 0) return 1;
    }
    CS_ChannelConnection* connection = boundConnection();
    if (connection == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        return 0;
    }
    if (!connection->waitReadable(waitMs)) return 0;
    // Readable with nothing counted as available: a read tells data from the end.
    m_atMessageStart = true;
    try {
        fillOrEnd();
    } catch (const CS_Exception&) {
        if (m_inputEnded) return -1;
        throw;
    }
    return m_inputLimit > m_inputPosition ? 1 : -1;
}

void CS_ConnectionChannel::fillOrEnd() {
    try {
        fill(1);
    } catch (const CS_Exception&) {
        if (!m_inputEnded) throw;
        csfail::raise(11018, getProgramMonitor());
    }
    if (m_inputPosition >= m_inputLimit && m_inputEnded) csfail::raise(11018, getProgramMonitor());
}

int32_t CS_ConnectionChannel::releaseReadSide() {
    TimedMutex* side = m_readSide.get();
    int32_t levels = 0;
    if (side == nullptr) return 0;
    while (side->unlock()) ++levels;
    return levels;
}

bool CS_ConnectionChannel::retakeReadSide(int32_t levels, uint32_t timeoutMs) {
    if (!startReading(timeoutMs)) return false;
    for (int32_t i = 1; i < levels; ++i) m_readSide->lock(0);
    if (levels == 0) m_readSide->unlock();
    return true;
}

// --- incoming data -----------------------------------------------------------

void CS_ConnectionChannel::processData() {
    CS_RCPtr<CS_ComponentNode*> root = m_root;
    CS_ChannelConnection* connection = connectionFor(root);
    LazyMonitor monitor(root);
    CS_RCPtr<CS_Channel*> self(this);
    bool readSideTaken = false;
    bool failed = false;
    // The failure's id as it stood when the request failed, before cleaning up
    // the request could record anything else.
    int failureId = -1;
    CS_RCPtr<CS_ComponentNode*> target;
    CS_RequestId requestId = 0;
    bool inHand = false;
    uint32_t readWhenInHand = 0;
    uint32_t readAtStart = 0;
    try {
        if (connection == nullptr) csfail::raise(11017, monitor);
        int32_t n = 0;
        do {
            inHand = false;
            target = nullptr;
            if (connection->isClosed()) csfail::raise(11017, monitor);
            if (!startReading(veltrane::TimeScale::scaled(kReadSideTimeoutMs))) csfail::rethrow(monitor);
            readSideTaken = true;
            readAtStart = m_read;
            if (m_heldBackTarget) {
                target = m_heldBackTarget;
                requestId = m_heldBackRequestId;
                m_heldBackTarget = nullptr;
                m_heldBackRequestId = 0;
            } else {
                target = readComponent(requestId);
            }
            inHand = true;
            readWhenInHand = m_read;
            {
                CS_InRequest request(self, target, requestId);
                try {
                    dispatchRequest(request);
                } catch (...) {
                    failureId = csfail::lastErrorId(monitor);
                    // Ended here, so that its end does not stand in for the failure.
                    try {
                        request.end();
                    } catch (...) {
                    }
                    throw;
                }
                inHand = false;
                // Bytes in the buffer keep the step going. On a socket an empty
                // buffer ends it without asking the stream (a call per request):
                // the next step's read waits for what comes.
                n = m_inputLimit - m_inputPosition;
                if (n <= 0) n = connection->canWaitForInput() ? 0 : available();
            }
        } while (n != 0);
    } catch (const CS_Exception& e) {
        failed = true;
        e.record(0x4000000A, kFrameworkModule, monitor);
    } catch (const veltrane::Exception& e) {
        if (e.getId() != CS_ERR_QUIET_TERMINATION) {
            failed = true;
        } else if (inHand) {
            // Dispatched again by the next step: only a request whose arguments
            // are untouched, or whose handler resumes where it stopped.
            CS_ResumableRequestHandler* resumable = dynamic_cast<CS_ResumableRequestHandler*>(target.get());
            if (m_read == readWhenInHand ||
                (resumable != nullptr && resumable->canResumeRequest(requestId))) {
                m_heldBackTarget = target;
                m_heldBackRequestId = requestId;
            } else {
                failed = true;
            }
        } else if (m_read != readAtStart) {
            // Part of a header was read: the step cannot start it over.
            failed = true;
        }
        if (failed && failureId < 0) failureId = csfail::lastErrorId(monitor);
        if (!failed) {
            csfail::threadDetach(monitor);
            if (readSideTaken) endReading();
            return;
        }
    } catch (const SocketException& e) {
        failed = true;
        std::printf("Caught SocketException in CS_ConnectionChannel: %s\n", messageOf(e));
        std::fflush(stdout);
        csfail::situation(monitor, 0x4000000A, messageIs(e, "Pipe was closed") ? 11341 : 11130, L"%hs",
                          messageOf(e));
        failureId = -1;
    } catch (const IOException& e) {
        failed = true;
        csfail::situation(monitor, 0x4000000A, 11114, L"%hs", messageOf(e));
        failureId = -1;
    } catch (...) {
        failed = true;
        csfail::situation(monitor, 0x40000009, 3012, nullptr);
    }
    if (!failed) {
        if (readSideTaken) endReading();
        return;
    }
    endFailedStep(failureId >= 0 ? failureId : csfail::lastErrorId(monitor), readSideTaken, root, monitor);
}

void CS_ConnectionChannel::endFailedStep(int id, bool readSideTaken, const CS_RCPtr<CS_ComponentNode*>& root,
                                         const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    CS_ChannelConnection* connection = connectionFor(root);
    if (connection != nullptr) {
        UTL_String host = connection->getHostAddress();
        root->addDebug(L"An error occurred while attempting to read a request from %s.", host.getWideChars());
    }
    const bool streamFailure = id == 11017 || id == 11114 || id == 11130 || id == 11341;
    if (!streamFailure && (m_packetType == kPacketMore || m_packetType == kPacketLast)) {
        try {
            // The skip reads: it holds the read side, which a handler may have given back.
            if (!startReading(veltrane::TimeScale::scaled(kReadSideTimeoutMs))) csfail::rethrow(monitor);
            readSideTaken = true;
            skipMessage();
            csfail::frame(monitor, 0x40000008, L"Protocol error recovery succeeded.");
            csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::processData()");
            csfail::report(monitor);
            endReading();
            return;
        } catch (const CS_Exception& e) {
            e.record(0x4000000A, kFrameworkModule, monitor);
        } catch (...) {
            csfail::situation(monitor, 0x00000009, 3012, nullptr);
        }
    }
    if (id == 11341) {
        csfail::threadDetach(monitor);
        csfail::situation(monitor, 0x40000020, 11341, L"%hs", "Failure while processing data.");
        if (readSideTaken) endReading();
        csfail::rethrow(monitor);
    }
    if (id == 11114 || id == 11130) {
        csfail::threadDetach(monitor);
        if (readSideTaken) endReading();
        csfail::rethrow(monitor);
    }
    if (m_packetType != kPacketNone) csfail::frame(monitor, 0x40000008, L"Protocol error recovery failed.");
    csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::processData()");
    csfail::report(monitor);
    if (readSideTaken) endReading();
    csfail::rethrow(monitor);
}

// --- replies -----------------------------------------------------------------

void CS_ConnectionChannel::waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) {
    waitForReply(request, reply, timeoutMs, true);
}

void CS_ConnectionChannel::waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs,
                                        bool holdThroughReply) {
    const int64_t startMs = steadyMs();
    CS_RCPtr<CS_ComponentNode*> root = m_root;
    CS_ChannelConnection* connection = connectionFor(root);
    LazyMonitor monitor(root);
    CS_RCPtr<CS_ProgramMonitor*> error;
    bool modeLocked = false;
    try {
        if (connection == nullptr) csfail::raise(3014, monitor);
        if (connection->isReaderThread()) {
            // The reader thread reads for itself and never waits for the mode
            // lock: a caller holding it waits for this very thread to read its
            // reply, which would then come only after the caller's time ran out.
            readUntilReply(request, reply, timeoutMs, startMs, holdThroughReply);
            return;
        }
        int32_t mode = 0;
        // Held for the whole wait: the mode cannot change under a waiter.
        if (connection->lockMode(mode, timeoutMs) != 0)
            throw veltrane::Exception(L"Failed to lock connection mode.");
        modeLocked = true;
        if (mode == CS_ChannelConnection::kHalfDuplex || connection->isReaderThread()) {
            readUntilReply(request, reply, timeoutMs, startMs, holdThroughReply);
        } else {
            if (!m_replyQueue) csfail::raise(3014, monitor);
            m_replyQueue->waitForReply(request, reply, remainingMs(timeoutMs, startMs), holdThroughReply);
        }
        modeLocked = false;
        connection->unlockMode();
        return;
    } catch (const CS_Exception& e) {
        error = e.record(CS_FLAGS_CAUGHT, kFrameworkModule, monitor);
    } catch (const veltrane::Exception&) {
        error = monitor;
    } catch (...) {
        error = monitor;
        csfail::situation(error, 0x40000009, 3012, nullptr);
    }
    if (modeLocked) connection->unlockMode();
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::waitForReply()");
    csfail::rethrow(error);
}

bool CS_ConnectionChannel::isReplyForAnotherCaller(CS_InRequest& reply, CS_InRequest& pending) {
    if (!m_replyQueue) return false;
    CS_RCPtr<CS_ComponentNode*> target = reply.getTarget();
    CS_RCPtr<CS_ComponentNode*> own = pending.getTarget();
    // Replies are told apart by the component they answer: one for another
    // component that a caller waits for is that caller's.
    return target && own && target.get() != own.get() && m_replyQueue->hasSlot(target.get());
}

bool CS_ConnectionChannel::waitForInput(uint32_t timeoutMs, int64_t startMs) {
    uint32_t pauseMs = 1;
    CS_ChannelConnection* connection = boundConnection();
    for (;;) {
        if (m_inputLimit > m_inputPosition) return true;
        {
            GatePass<StreamGate> pass(m_streamGate);
            // Without a stream the read that follows reports the end of the input.
            if (m_inputStream == nullptr || m_inputStream->available() > 0) return true;
        }
        uint32_t left = remainingMs(timeoutMs, startMs);
        if (left == 0) return false;
        // A socket that ended counts as readable: the read that follows sees the
        // end. Input wakes the wait at once; it looks at the buffers again now
        // and then only for bytes that a stream layer holds back.
        if (connection != nullptr && connection->canWaitForInput()) {
            if (connection->waitReadable(std::min(left, kInputLookMs))) return true;
            continue;
        }
        const uint32_t wait = std::min(pauseMs, left);
        if (connection != nullptr) {
            if (connection->waitReadable(wait)) return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        pauseMs = std::min<uint32_t>(pauseMs * 2, 10);
    }
}

void CS_ConnectionChannel::readUntilReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs,
                                          int64_t startMs, bool holdThroughReply) {
    CS_RCPtr<CS_Channel*> self(this);
    request.flush();
    uint32_t sideTimeout = remainingMs(timeoutMs, startMs);
    bool ownLevel = false;
    if (holdThroughReply) {
        reply.lock(sideTimeout);
    } else {
        if (!startReading(sideTimeout)) csfail::rethrow(getProgramMonitor());
        ownLevel = true;
    }
    Signal signal;
    reply.setReplySignal(&signal);
    // A wait started by a request dispatched inside this one puts the outer
    // pending reply back when it ends.
    CS_InRequest* previous = m_pendingReply.exchange(&reply);
    pthread_t previousOwner = m_pendingOwner.exchange(pthread_self());
    try {
        while (signal.waitTimeout(0) != 0) {
            m_atMessageStart = true;
            if (m_inputPosition >= m_inputLimit) {
                // A silent host must not hold the caller beyond its time.
                if (timeoutMs != kNoTimeout && !waitForInput(timeoutMs, startMs))
                    csfail::raise(11126, getProgramMonitor());
                fillOrEnd();
                if (m_inputPosition >= m_inputLimit) csfail::raise(11018, getProgramMonitor());
            }
            CS_InRequest incoming(self);
            dispatchRequest(incoming);
        }
    } catch (...) {
        m_pendingOwner.store(previousOwner);
        m_pendingReply.store(previous);
        reply.setReplySignal(nullptr);
        if (ownLevel) m_readSide->unlock();
        throw;
    }
    m_pendingOwner.store(previousOwner);
    m_pendingReply.store(previous);
    reply.setReplySignal(nullptr);
}

bool CS_ConnectionChannel::waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<CS_Channel*> self(this);
        CS_OutRequest request(component, self);
        CS_InRequest reply(request);
        try {
            waitForReply(request, reply, timeoutMs, false);
        } catch (const CS_Exception& e) {
            error = e.getMonitor();
        } catch (...) {
            error = getProgramMonitor();
            csfail::situation(error, 0x40000009, 3012, nullptr);
        }
        request.setEnded(true);
        reply.setEnded(true);
    } catch (...) {
        error = csfail::caught(getProgramMonitor(), 0x40000009);
    }
    if (!error) return true;
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_ConnectionChannel::waitForReply()");
    return false;
}

void CS_ConnectionChannel::postReply(CS_InRequest& reply) {
    CS_InRequest* pending = m_pendingReply.load();
    if (pending != nullptr && pthread_equal(m_pendingOwner.load(), pthread_self()) &&
        !isReplyForAnotherCaller(reply, *pending)) {
        // The caller reading for itself goes on with the reply's body.
        pending->signalReply();
        reply.end();
        return;
    }
    CS_ChannelConnection* connection = boundConnection();
    if (connection != nullptr && connection->getMode() == CS_ChannelConnection::kDuplex && m_replyQueue) {
        m_replyQueue->postReply(reply);
        return;
    }
    throw veltrane::Exception(L"Failed to post reply.");
}
