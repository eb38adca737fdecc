/*
 * Implements a channel whose bytes travel over a bridge shared with other channels. Input arrives
 * through appendInput, goes into a ring with an overflow queue behind it, and is announced to the
 * listener, or to a process-wide dispatcher when there is none. Output gathers in the channel's
 * buffer and is handed over under the bridge's outbound lock, which flush gives back at the end of
 * the message. waitForReply makes the channel its own listener, flushes the request and dispatches
 * what comes in until postReply clears m_waiting. m_lock guards the listener and the closing
 * state; the pipe has its own lock, which may be taken while m_lock is held.
 */
#include "CS_BridgeChannel.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "CS_Bridge.h"
#include "CS_ChannelConnection.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CircularByteArray.h"
#include "CircularByteArrayInputStream.h"
#include "CircularByteArrayOutputStream.h"
#include "CriticalSection.h"
#include "MultiChannelRequestDispatcher.h"
#include "Signal.h"
#include "Synchronized.h"
#include "Throwable.h"
#include "TimedMutex.h"

namespace {

constexpr uint32_t kFrameFlags = 0x40000010;
constexpr uint32_t kCatchAllFlags = 0x40000009;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

}  // namespace

// The reading end of the channel's pipe with the channel's overflow behind the
// ring: bytes that found the ring full wait here, in order, and move into the
// ring as the reader makes room. Ring empty therefore means overflow empty,
// so a reader never waits while bytes are queued.
class CS_BridgeChannel::PipeInput : public CircularByteArrayInputStream {
public:
    PipeInput(Mutex* lock, CircularByteArray* ring, CircularByteArrayOutputStream* out)
        : m_lock(lock), m_ring(ring), m_out(out) {}

    using CircularByteArrayInputStream::read;
    // The base class reads from the ring, then topUp fills the room this made. A deposit arriving
    // between the two finds the overflow in use and queues behind it, so the order holds.
    int32_t read() override {
        int32_t c = CircularByteArrayInputStream::read();
        topUp();
        return c;
    }
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        int32_t n = CircularByteArrayInputStream::read(buffer, offset, length);
        topUp();
        return n;
    }
    int32_t skip(int32_t n) override {
        int32_t k = CircularByteArrayInputStream::skip(n);
        topUp();
        return k;
    }
    // The bytes waiting in the ring and beyond it; 0 once the pipe is closed and empty.
    int32_t available() override {
        Synchronized guard(*m_lock);
        if (m_ring->inputClosed) return 0;
        // Added in 64 bits and then capped, because ring and overflow together need not fit the
        // int32_t returned.
        int64_t n = static_cast<int64_t>(m_ring->used()) + m_overflowBytes;
        return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    }

    ~PipeInput() override {
        // Bytes still queued here would otherwise count against the bridge's other channels for
        // good.
        if (m_shared) m_shared->fetch_sub(m_overflowBytes);
    }

    // Has to come before the first deposit: bytes queued without the counter would later be
    // subtracted from it without ever having been added.
    void setSharedCounter(const CS_BridgeChannel::QueueCounter& shared) {
        Synchronized guard(*m_lock);
        m_shared = shared;
    }

    // Appends without waiting: into the ring while it has room and nothing
    // waits before, the rest into the overflow. IOException once closed;
    // false, with nothing taken, when the overflow would pass its bounds.
    bool deposit(const uint8_t* bytes, int32_t n) {
        Synchronized guard(*m_lock);
        if (m_ring->inputClosed || m_ring->outputClosed) throw IOException("The stream has been closed.");
        int32_t direct = 0;
        // The ring is used directly only while nothing is queued, or new bytes would overtake
        // older ones. With room for 30 and an empty overflow, 100 bytes split into 30 direct and
        // 70 queued.
        if (m_overflow.empty())
            direct = static_cast<int32_t>(std::min<uint32_t>(static_cast<uint32_t>(n), m_ring->room()));
        const int64_t queued = n - direct;
        if (queued > 0) {
            // Both bounds are tested before anything is written, which is what lets false mean
            // that nothing was taken.
            if (m_overflowBytes + queued > CS_BridgeChannel::kChannelQueueLimit) return false;
            // Adding first and testing the sum keeps two channels from both passing on the same
            // old value. Were the limit 1000 and the counter 900, two additions of 80 would give
            // 980 and 1060, and the second would be taken back.
            if (m_shared && m_shared->fetch_add(queued) + queued > CS_BridgeChannel::kBridgeQueueLimit) {
                m_shared->fetch_sub(queued);
                return false;
            }
        }
        // The lock has been held since room() was read, so these bytes fit and the write does not
        // wait.
        if (direct > 0) m_out->write(bytes, 0, direct);
        if (queued > 0) {
            // The bytes are copied, since the caller goes on to reuse its buffer: the bridge
            // passes m_scratch.
            m_overflow.emplace_back(bytes + direct, bytes + n);
            m_overflowBytes += queued;
        }
        return true;
    }

    int64_t overflowBytes() {
        Synchronized guard(*m_lock);
        return m_overflowBytes;
    }

    // Drops the queued bytes and takes them off the shared counter, so the other channels get that
    // allowance back. The ring is not touched.
    void clearOverflow() {
        Synchronized guard(*m_lock);
        m_overflow.clear();
        m_frontOffset = 0;
        if (m_shared) m_shared->fetch_sub(m_overflowBytes);
        m_overflowBytes = 0;
    }

private:
    // Moves queued bytes into the ring until it is full or the queue is empty. If the front piece
    // holds 50 bytes and there is room for 20, those 20 are written, m_frontOffset becomes 20, and
    // the next call goes on with the remaining 30.
    void topUp() {
        Synchronized guard(*m_lock);
        while (!m_overflow.empty() && !m_ring->outputClosed) {
            uint32_t room = m_ring->room();
            if (room == 0) return;
            std::vector<uint8_t>& front = m_overflow.front();
            size_t left = front.size() - m_frontOffset;
            size_t n = std::min<size_t>(left, room);
            m_out->write(front.data() + m_frontOffset, 0, static_cast<int32_t>(n));
            m_frontOffset += n;
            m_overflowBytes -= static_cast<int64_t>(n);
            if (m_shared) m_shared->fetch_sub(static_cast<int64_t>(n));
            if (m_frontOffset == front.size()) {
                m_overflow.pop_front();
                m_frontOffset = 0;
            }
        }
    }

    // These three are borrowed: CS_BridgeChannel owns them and must destroy this object before
    // them.
    Mutex* m_lock;
    CircularByteArray* m_ring;
    CircularByteArrayOutputStream* m_out;
    std::deque<std::vector<uint8_t>> m_overflow;
    // How much of the front piece has already moved into the ring.
    size_t m_frontOffset = 0;
    // The bytes still queued: the sizes of all pieces less m_frontOffset. It must change together
    // with the shared counter, since the destructor subtracts exactly this amount.
    int64_t m_overflowBytes = 0;
    CS_BridgeChannel::QueueCounter m_shared;
};

CS_BridgeChannel::CS_BridgeChannel() = default;

CS_BridgeChannel::~CS_BridgeChannel() {
    // Nobody holds the channel any more, so nothing races for its fields: the
    // lock is not taken, which leaves the order of the locks that release the
    // last reference to it free.
    CS_ChannelListener* listener = m_listener;
    // A channel left as its own listener by a wait has nobody else to tell.
    if (listener != nullptr && listener != static_cast<CS_ChannelListener*>(this)) {
        try {
            listener->channelClosing(this);
        } catch (...) {
        }
    }
    m_listener = nullptr;
    m_previousListener = nullptr;
    m_detached = true;
    m_closed = true;
    m_inputStream = nullptr;
    // The two pipe ends go before the ring, signals and lock, to which they hold plain pointers.
    m_pipeIn.reset();
    m_pipeOut.reset();
    m_ring.reset();
    m_roomSignal.reset();
    m_ringDataSignal.reset();
    m_ringLock.reset();
    m_bridge = nullptr;
}

// --- set-up and listeners ---------------------------------------------------------------

bool CS_BridgeChannel::initialize(const CS_RCPtr<CS_Bridge*>& bridge, int32_t channelId) {
    try {
        m_waiting = false;
        m_dataSignal.reset(new Signal());
        m_replySignal.reset(new Signal());
        m_readSide.reset(new TimedMutex());
        m_lock.reset(new CriticalSection());
        m_channelId = channelId;
        m_bridge = bridge;
        m_previousListener = nullptr;
        m_ringLock.reset(new Mutex());
        m_roomSignal.reset(new Signal());
        m_ringDataSignal.reset(new Signal());
        m_ring.reset(new CircularByteArray(kRingSize));
        m_pipeOut.reset(new CircularByteArrayOutputStream());
        // Both ends share one lock, one pair of signals and one ring. m_pipeOut has to exist
        // first, because PipeInput uses it to move the overflow into the ring.
        m_pipeOut->attach(m_ringLock.get(), m_roomSignal.get(), m_ringDataSignal.get(), m_ring.get());
        m_pipeIn.reset(new PipeInput(m_ringLock.get(), m_ring.get(), m_pipeOut.get()));
        m_pipeIn->attach(m_ringLock.get(), m_roomSignal.get(), m_ringDataSignal.get(), m_ring.get());
        if (bridge) m_pipeIn->setSharedCounter(bridge->getQueuedBytes());
        m_mode = 0;
        CS_RCPtr<CS_ComponentNode*> root(bridge);
        // The base class takes m_pipeIn as its input, so ordinary reads pass through PipeInput and
        // refill the ring as they go.
        if (!CS_Channel::initialize(root, m_pipeIn.get())) csfail::rethrow(getProgramMonitor());
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_BridgeChannel::initialize()");
        return false;
    }
}

// Counts the unread input: ring, overflow and what the base class has already fetched into its
// buffer. With 40 bytes in the pipe, m_inputLimit at 100 and m_inputPosition at 90, the result is
// 50. lock(0) does not wait, so a busy reader's buffer is simply left out.
int32_t CS_BridgeChannel::bufferedNow() {
    int64_t n = m_pipeIn ? m_pipeIn->available() : 0;
    // The buffer belongs to whoever holds the read side: count it only when that is nobody else.
    if (m_readSide && m_readSide->lock(0) == 0) {
        n += m_inputLimit - m_inputPosition;
        m_readSide->unlock();
    }
    return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// Replaces the listener and returns the old one; the caller must hold m_lock. A null listener also
// ends a running wait, and a new one is told at once about input that is already there.
CS_ChannelListener* CS_BridgeChannel::setChannelListenerLocked(CS_ChannelListener* listener) {
    CS_ChannelListener* replaced = m_listener;
    if (listener == nullptr && m_waiting) {
        // The waiting thread wakes and gives up (11017).
        m_detached = true;
        // Cleared before the signal is set, because the woken thread tells a detachment from new
        // data by this flag.
        m_waiting = false;
        m_dataSignal->set();
    }
    m_listener = listener;
    // Kept so that onRelease can put the replaced listener back after a wait. Removing the
    // listener forgets it too.
    m_previousListener = listener != nullptr ? replaced : nullptr;
    if (listener != nullptr) {
        // Without this, bytes that came before the listener would go unannounced until more
        // arrived.
        int32_t n = bufferedNow();
        if (n >= 1) listener->dataAvailable(this, n);
    }
    return replaced;
}

// Null can mean that there was no listener before, that the channel is not initialized, or that
// the call failed.
CS_ChannelListener* CS_BridgeChannel::setChannelListener(CS_ChannelListener* listener) {
    if (!m_lock) return nullptr;
    try {
        Synchronized guard(*m_lock);
        return setChannelListenerLocked(listener);
    } catch (...) {
        return nullptr;
    }
}

CS_ChannelListener* CS_BridgeChannel::getChannelListener() {
    if (!m_lock) return nullptr;
    Synchronized guard(*m_lock);
    return m_listener;
}

// A channel that was never initialized counts as closed.
bool CS_BridgeChannel::isClosed() {
    if (!m_lock) return true;
    Synchronized guard(*m_lock);
    return m_closed;
}

// Reached while the channel is its own listener during waitForReply, where setting the signal
// wakes the waiting thread. A notice about another channel is an error and is thrown.
void CS_BridgeChannel::dataAvailable(CS_Channel* channel) {
    if (channel == this) {
        m_dataSignal->set();
        return;
    }
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    csfail::situation(monitor, 0x4000000A, CS_ERR_INVALID_STATE, nullptr);
    csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_BridgeChannel::dataAvailable ()");
    csfail::rethrow(monitor);
}

int32_t CS_BridgeChannel::dataAvailable(CS_Channel* channel, int32_t) {
    dataAvailable(channel);
    return 0;
}

// True once a wait has been cut short by removing the listener, by closing, or by an overflow.
bool CS_BridgeChannel::isDetached(CS_Channel* channel) {
    if (channel != this || !m_lock) return false;
    Synchronized guard(*m_lock);
    return m_detached;
}

// As its own listener the channel answers release() with this. True leaves the destruction to
// onRelease, which the detached waiter still has to go through.
bool CS_BridgeChannel::channelClosing(CS_Channel* channel) { return isDetached(channel); }

// --- input from the bridge ------------------------------------------------------------------

void CS_BridgeChannel::appendInput(int32_t count, const uint8_t* bytes, bool notify) {
    // Splits the input into pieces of at most kAppendPiece and announces each one after it is in
    // the pipe, so a listener finds the bytes it is told about. The call does not wait for the
    // reader: what does not fit the ring is queued, and passing the queue's bounds closes the
    // channel.
    if (!m_lock || !m_pipeIn || bytes == nullptr) return;
    while (count > 0) {
        {
            // Tested for each piece and released before the deposit, so a close between two pieces
            // ends the delivery.
            Synchronized guard(*m_lock);
            if (m_closed) return;
        }
        if (!getRoot()) return;
        int32_t n = std::min(count, kAppendPiece);
        try {
            if (!m_pipeIn->deposit(bytes, n)) {
                closeOverflowing();
                return;
            }
        } catch (const Throwable&) {
            // Closed meanwhile: nobody reads this channel any more.
            return;
        }
        if (notify) notifyDataAvailable(n);
        bytes += n;
        count -= n;
    }
}

// Closes a channel whose unread input has passed its bounds. Setting m_closed under the lock turns
// away later input, and a second caller returns early, so the message is reported once.
void CS_BridgeChannel::closeOverflowing() {
    {
        Synchronized guard(*m_lock);
        if (m_closed) return;
        m_closed = true;
        // A waiter gives up (11017); the reader of the pipe sees its end.
        if (m_waiting) {
            m_detached = true;
            m_waiting = false;
            m_dataSignal->set();
        }
    }
    // The queue is emptied before the pipe closes, which returns its bytes to the shared counter
    // and leaves topUp nothing to move.
    m_pipeIn->clearOverflow();
    m_pipeIn->close();
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    csfail::situation(monitor, 0x4000000A, CS_ERR_CREATE_FAILED,
                      L"Bridge channel %d: more input waits unread than the channel may hold; the channel "
                      L"is closed and its input dropped.",
                      m_channelId);
    csfail::report(monitor);
}

// Tells the listener about new input. A channel that has none and is not closed is given to the
// default dispatcher, which becomes its listener. False means that nobody was told.
bool CS_BridgeChannel::notifyDataAvailable(int32_t count) {
    if (!m_lock) return false;
    try {
        Synchronized guard(*m_lock);
        if (m_listener != nullptr) {
            // Runs with m_lock held, so a listener must not wait for another thread that needs
            // this lock.
            m_listener->dataAvailable(this, count);
            return true;
        }
        if (m_closed) return false;
        CS_RCPtr<veltrane::MultiChannelRequestDispatcher*> dispatcher = getDefaultDispatcher();
        if (!dispatcher) csfail::raise(CS_ERR_CREATE_FAILED, getProgramMonitor());
        // Told at once: the data is buffered.
        setChannelListenerLocked(dispatcher.get());
        return true;
    } catch (...) {
        return false;
    }
}

int32_t CS_BridgeChannel::pendingInput() { return m_pipeIn ? m_pipeIn->available() : 0; }

int64_t CS_BridgeChannel::getOverflowBytes() { return m_pipeIn ? m_pipeIn->overflowBytes() : 0; }

// Makes and starts the dispatcher on first use. If that fails, the static pointer stays null, so
// this call returns null and the next one tries again.
CS_RCPtr<veltrane::MultiChannelRequestDispatcher*> CS_BridgeChannel::getDefaultDispatcher() {
    static std::mutex mutex;
    // Kept for the life of the process.
    static veltrane::MultiChannelRequestDispatcher* dispatcher = nullptr;
    std::lock_guard<std::mutex> guard(mutex);
    if (dispatcher == nullptr) {
        try {
            CS_RCPtr<veltrane::MultiChannelRequestDispatcher*> made(
                new veltrane::MultiChannelRequestDispatcher());
            made->start();
            // The static is a plain pointer, so it needs a reference of its own to outlive made.
            made->addRef();
            dispatcher = made.get();
        } catch (...) {
            return CS_RCPtr<veltrane::MultiChannelRequestDispatcher*>();
        }
    }
    return CS_RCPtr<veltrane::MultiChannelRequestDispatcher*>(dispatcher);
}

// --- writing ------------------------------------------------------------------------------------

bool CS_BridgeChannel::startWriting(uint32_t) { return true; }

// Neither call locks anything. writeToBridge takes the bridge's outbound lock when bytes are
// handed over, and flush gives it back.
bool CS_BridgeChannel::endWriting() { return true; }

// Settles the dispatch mode of the message before its header is written. The mode later becomes
// the bridge's header word, so messages of different modes must not share a flush.
void CS_BridgeChannel::writeComponent(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId) {
    CS_RCPtr<CS_ComponentNode*> held = target;
    if (held) {
        int32_t mode = held->getDispatchMode(requestId);
        // On channel 0x20000005, mode 3 becomes 5 if the bridge's id is 0x10000000 and stays 3 if
        // it is 0x10000001. Channel 0x20000000 is not above the bound and keeps 3.
        if (mode == 3 && getId() > 0x20000000) {
            // A reply on a channel the peer opened.
            CS_RCPtr<CS_Bridge*> bridge = m_bridge;
            mode = bridge && bridge->getId() < 0x10000001 ? 5 : 3;
        }
        // Zero means that no message has set a mode yet, so there is nothing to flush.
        int32_t current = m_mode.load();
        if (current == 0) {
            m_mode = mode;
        } else if (mode != current) {
            // The earlier message leaves under its own mode.
            flush();
            // Assigned only after the flush, since writeToBridge reads m_mode for the bytes it
            // sends.
            m_mode = mode;
        }
    }
    CS_Channel::writeComponent(target, requestId);
}

// Hands bytes to the bridge and, on success, keeps the outbound lock, so that the rest of the
// message can follow without another thread's bytes in between. False means that there was nothing
// to do and no lock was taken. Failures give the lock back and are thrown.
bool CS_BridgeChannel::writeToBridge(const uint8_t* bytes, int32_t count, bool endOfMessage) {
    CS_RCPtr<CS_Bridge*> bridge = m_bridge;
    bool locked = false;
    try {
        if (!bridge) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        if (count == 0 && !endOfMessage) return false;
        if (!bridge->lockOutboundResources(m_mode.load())) csfail::rethrow(bridge->getProgramMonitor());
        locked = true;
        // The header word belongs to the shared bridge, so it may be set only under the lock.
        bridge->setHeaderWord(m_mode.load());
        if (!bridge->enqueue(this, bytes, count, endOfMessage)) csfail::rethrow(bridge->getProgramMonitor());
        // Handed-over bytes cannot be taken back.
        m_outputMark = -1;
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kCatchAllFlags);
        if (locked) {
            try {
                bridge->unlockOutboundResources();
            } catch (...) {
            }
        }
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_BridgeChannel::writeToBridge ()");
        csfail::rethrow(error);
    }
}

// The position is zeroed before the hand-over, so bytes whose sending fails are not sent again by
// a later flush.
void CS_BridgeChannel::flushOutputBuffer() {
    int32_t n = m_outputPosition;
    if (n <= 0) return;
    m_outputPosition = 0;
    writeToBridge(m_output, n, false);
}

// Sends the buffered bytes first to keep the order, then passes the array on without copying it
// into m_output. Were kHandOverPiece 1000, a length of 2500 would go as 1000, 1000 and 500. No
// piece ends the message; that is left to flush.
void CS_BridgeChannel::writeLargeByteArray(const uint8_t* bytes, int32_t length) {
    flushOutputBuffer();
    int32_t done = 0;
    while (done < length) {
        int32_t n = std::min(length - done, kHandOverPiece);
        writeToBridge(bytes + done, n, false);
        done += n;
    }
    m_outputPosition = 0;
}

// Ends the message and releases the outbound lock taken by the first writeToBridge. It goes
// through with an empty buffer too, because earlier pieces may already be with the bridge and the
// lock still held.
void CS_BridgeChannel::flush() {
    CS_RCPtr<CS_Bridge*> bridge = m_bridge;
    try {
        if (!bridge) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        int32_t n = m_outputPosition;
        m_outputPosition = 0;
        if (writeToBridge(m_output, n, true) && !bridge->unlockOutboundResources())
            csfail::rethrow(bridge->getProgramMonitor());
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_BridgeChannel::flush ()");
        csfail::rethrow(error);
    }
}

// --- reading and replies ----------------------------------------------------------------

bool CS_BridgeChannel::startReading(uint32_t timeoutMs) {
    if (!m_readSide) return false;
    return m_readSide->lock(timeoutMs) == 0;
}

bool CS_BridgeChannel::endReading() {
    if (!m_readSide) return false;
    m_readSide->unlock();
    return true;
}

// Called while waitForReply dispatches an incoming request. The cleared flag tells that loop, as
// soon as dispatchRequest returns, that the request was the reply.
void CS_BridgeChannel::postReply(CS_InRequest&) { m_waiting = false; }

// Sends the request and dispatches incoming ones until the reply is among them. On return the
// reply object holds the read side and the reply's body is next to be read. timeoutMs applies to
// each wait for data and not to the whole exchange. Timeout, detachment and a missing bridge or
// connection are thrown.
void CS_BridgeChannel::waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) {
    CS_RCPtr<CS_Channel*> self(this);
    CS_ChannelConnection* connection = nullptr;
    bool modeLocked = false;
    bool waiting = false;
    try {
        if (!m_lock) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        {
            Synchronized guard(*m_lock);
            // A wait already runs: this thread or another is its own listener's reader.
            if (m_waiting || m_listener == static_cast<CS_ChannelListener*>(this))
                csfail::raise(kErrWaitRunning, getProgramMonitor());
            // Reset first: a listener given while data waits is told at once.
            m_dataSignal->reset();
            setChannelListenerLocked(this);
            reply.setReplySignal(m_replySignal.get());
            m_waiting = true;
            waiting = true;
        }
        CS_RCPtr<CS_Bridge*> bridge = m_bridge;
        if (!bridge) csfail::raise(kErrNoBridge, getProgramMonitor());
        CS_RCPtr<CS_Component*> parent = bridge->getConnectionComponent();
        connection = dynamic_cast<CS_ChannelConnection*>(parent.get());
        if (connection == nullptr) csfail::raise(kErrNoConnection, getProgramMonitor());
        if (connection->getMode() == CS_ChannelConnection::kHalfDuplex) {
            int32_t mode = 0;
            // Holding the mode lock keeps the connection's mode from changing while this thread
            // does the reading. mode receives the state found under the lock: if it has become
            // duplex by then, the lock goes back and the wait takes the ordinary way.
            int result = connection->lockMode(mode, timeoutMs);
            if (result != 0)
                throw veltrane::Exception(L"Failed to acquire connection's mode lock (Error: %d).", result);
            modeLocked = true;
            // Only a half-duplex connection has nobody else to read it.
            if (mode == CS_ChannelConnection::kDuplex) {
                connection->unlockMode();
                modeLocked = false;
            }
        }
        // Sent only now that the channel is its own listener, so even a very quick reply sets
        // m_dataSignal.
        request.flush();
        if (modeLocked) bridge->ifOneWayConnectionProcessSomeRequests(*m_dataSignal, timeoutMs);
        for (;;) {
            if (m_dataSignal->waitTimeout(timeoutMs) != 0) {
                if (CS_ComponentServer* server = CS_ComponentServer::getInstance())
                    server->setLastError(kLastErrorTimeout);
                csfail::raise(kErrTimeout, getProgramMonitor());
            }
            // The signal came but the wait is over without a reply: the listener was removed or
            // the channel closed.
            if (!m_waiting) csfail::raise(kErrDetached, getProgramMonitor());
            // Reset before the input is looked at. Data arriving during the loop sets the signal
            // again, whereas a reset after the loop could erase that notice.
            m_dataSignal->reset();
            // Keeps other threads from reading the channel while requests are taken off it. It is
            // released below only if the reply was not among them.
            reply.lock(kNoTimeout);
            while (available() >= 1) {
                // On the stack: a wait allocates nothing per incoming request.
                std::optional<CS_InRequest> incoming;
                incoming.emplace(self);
                dispatchRequest(*incoming);
                if (!m_waiting) {
                    // The reply came through postReply: its body is next, and
                    // the reply object keeps the read side for the caller.
                    reply.signalReply();
                    incoming->end();
                    incoming.reset();
                    if (modeLocked) {
                        modeLocked = false;
                        connection->unlockMode();
                    }
                    return;
                }
            }
            reply.unlock();
        }
    } catch (...) {
        // A refused wait leaves the running one alone.
        if (waiting) m_waiting = false;
        if (modeLocked) connection->unlockMode();
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_BridgeChannel::waitForReply ()");
        csfail::rethrow(error);
    }
}

// Builds the request and reply objects for a caller that has only the component, and turns
// exceptions into false. On success the calling thread keeps a hold on the read side and must end
// it with endReading once the body is read.
bool CS_BridgeChannel::waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<CS_Channel*> self(this);
        CS_OutRequest request(component, self);
        CS_InRequest reply(request);
        try {
            waitForReply(request, reply, timeoutMs);
            // The caller reads the reply's body: its own hold of the read side
            // outlives the reply object.
            startReading(0);
        } catch (const CS_Exception& e) {
            // A failure may have come while the reply object held the read side, hence the unlock
            // on both failing paths.
            error = e.getMonitor();
            reply.unlock();
        } catch (...) {
            error = getProgramMonitor();
            csfail::situation(error, kCatchAllFlags, CS_ERR_UNKNOWN_EXCEPTION, nullptr);
            reply.unlock();
        }
        request.setEnded(true);
        reply.setEnded(true);
    } catch (...) {
        error = csfail::caught(getProgramMonitor(), kCatchAllFlags);
    }
    if (!error) return true;
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_BridgeChannel::waitForReply ()");
    return false;
}

// --- life cycle ---------------------------------------------------------------------------

void CS_BridgeChannel::onRelease() {
    try {
        CS_RCPtr<CS_Bridge*> bridge = m_bridge;
        if (!bridge) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        // A message broken off before flush leaves this thread owning the outbound lock, and
        // writers on the bridge's other channels would be kept out. The remaining bytes are handed
        // over if possible, and the lock is released either way.
        if (bridge->ownsOutboundResources()) {
            try {
                flushOutputBuffer();
            } catch (...) {
            }
            bridge->unlockOutboundResources();
        }
        bool destroy = false;
        if (m_lock) {
            Synchronized guard(*m_lock);
            // A finished wait leaves the channel as its own listener. Putting the previous one
            // back also tells it about input that has come in meanwhile.
            if (m_listener == static_cast<CS_ChannelListener*>(this) && !m_waiting)
                setChannelListenerLocked(m_previousListener);
            destroy = m_detached;
        }
        // Done after m_lock has been released, since destroying the channel may need locks of the
        // bridge.
        if (destroy) bridge->destroyChannel(getId());
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_BridgeChannel::onRelease ()");
        csfail::report(error);
    }
}

// Closes the channel for its user and has the root component destroy it, unless the listener
// answers that it takes care of the closing. The root is copied under the lock, so it stays
// referenced after the lock is gone.
bool CS_BridgeChannel::release() {
    if (!m_lock) return false;
    CS_RCPtr<CS_ComponentNode*> root;
    {
        Synchronized guard(*m_lock);
        m_closed = true;
        root = m_root;
        // Remembered first, because the next call clears m_listener while this listener still has
        // to be asked.
        CS_ChannelListener* listener = m_listener;
        setChannelListenerLocked(nullptr);
        if (listener != nullptr) {
            // A reader blocked in the pipe wakes.
            if (m_pipeIn) m_pipeIn->close();
            bool taken = false;
            try {
                taken = listener->channelClosing(this);
            } catch (...) {
                taken = false;
            }
            if (m_pipeOut) m_pipeOut->close();
            // A thread in waitForReply is still using the channel in this case; its onRelease
            // finds m_detached set and destroys it then.
            if (taken) return true;
        }
    }
    // A root that is not a CS_Component offers no destroyChannel, so the release ends here as
    // done.
    CS_Component* owner = dynamic_cast<CS_Component*>(root.get());
    if (owner == nullptr) return true;
    CS_RCPtr<CS_Channel*> self(this);
    return owner->destroyChannel(self);
}

// Shuts the channel without asking its listener. A running wait is ended, queued input is dropped,
// and both ends of the pipe are closed so that a blocked reader wakes.
bool CS_BridgeChannel::close() {
    CS_Channel::close();
    if (m_lock) {
        // A closed channel delivers nothing more: its listeners are let go, so
        // that none is told of it after it has gone.
        Synchronized guard(*m_lock);
        m_closed = true;
        m_listener = nullptr;
        m_previousListener = nullptr;
        // The same three steps as when a listener is removed: the waiter wakes, finds m_waiting
        // false and raises kErrDetached.
        if (m_waiting) {
            m_detached = true;
            m_waiting = false;
            m_dataSignal->set();
        }
    }
    if (m_pipeIn) {
        m_pipeIn->clearOverflow();
        m_pipeIn->close();
    }
    if (m_pipeOut) m_pipeOut->close();
    // Lets go of the bridge. A write or flush after this point finds no bridge and raises
    // CS_ERR_INVALID_STATE.
    m_bridge = nullptr;
    return true;
}
