/*
 * Moves requests and replies over two pipes: output gathers in the base channel's buffer and
 * leaves on a flush, while arriving requests are read from the other pipe and dispatched. That
 * reading happens on the serving thread, in processAvailable, or inside a caller that waits for a
 * reply and meanwhile pumps a peer without a thread. The waiting caller publishes its reply object
 * in m_pendingReply, and postReply signals that object to end the wait.
 */
#include "MemoryChannel.h"

#include <chrono>

#include "CS_ComponentNode.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "Signal.h"
#include "VeltraneException.h"

namespace zvtest {

namespace {

// Same value as MemoryPipe::kNoTimeout; waitForInput tests for it and then skips its deadline.
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

}  // namespace

MemoryChannel::MemoryChannel(std::shared_ptr<MemoryPipe> input, std::shared_ptr<MemoryPipe> output)
    : m_in(std::move(input)), m_out(std::move(output)), m_stream(m_in, kDefaultReadTimeoutMs) {}

// The serving thread uses this object's members, so it must be joined before they are destroyed.
MemoryChannel::~MemoryChannel() { stopServing(); }

bool MemoryChannel::bind(const CS_RCPtr<CS_ComponentNode*>& root) { return initialize(root, &m_stream); }

void MemoryChannel::setReadTimeout(uint32_t ms) { m_stream.setReadTimeout(ms); }

// --- sending ---------------------------------------------------------------------

void MemoryChannel::flushOutputBuffer() {
    if (m_outputPosition > 0) m_out->write(m_output, static_cast<size_t>(m_outputPosition));
    m_outputPosition = 0;
    // Bytes that have left cannot be taken back.
    m_outputMark = -1;
}

// Only this marks a message end in the pipe. After flushOutputBuffer alone the bytes are readable,
// but takeMessage does not yet see a whole message.
void MemoryChannel::flush() {
    flushOutputBuffer();
    m_out->endMessage();
}

void MemoryChannel::writeLargeByteArray(const uint8_t* bytes, int32_t length) {
    // Bytes buffered earlier must leave first to keep the order; the array then goes to the pipe
    // without passing through the buffer.
    flushOutputBuffer();
    if (length > 0) m_out->write(bytes, static_cast<size_t>(length));
    m_outputMark = -1;
}

// --- sides -------------------------------------------------------------------------

bool MemoryChannel::startWriting(uint32_t timeoutMs) { return m_writeSide.lock(timeoutMs) == 0; }
bool MemoryChannel::endWriting() { return m_writeSide.unlock(); }
bool MemoryChannel::startReading(uint32_t timeoutMs) { return m_readSide.lock(timeoutMs) == 0; }
bool MemoryChannel::endReading() { return m_readSide.unlock(); }

// --- reading and dispatching --------------------------------------------------------

bool MemoryChannel::hasInput() { return m_inputPosition < m_inputLimit || m_in->available() > 0; }

int MemoryChannel::processAvailable() {
    CS_RCPtr<CS_Channel*> self(this);
    int dispatched = 0;
    for (;;) {
        // The read side is taken and given back once per request, so another thread can get in
        // between two of them. Input is checked only while it is held, since another reader could
        // otherwise take the bytes after the check.
        if (!startReading(kNoTimeout)) break;
        if (!hasInput()) {
            endReading();
            break;
        }
        try {
            CS_InRequest request(self);
            dispatchRequest(request);
            ++dispatched;
        } catch (...) {
            // A failed request is not added to dispatched, so a round of failures alone answers 0
            // and waitForInput does not take it for progress.
            ++m_failures;
            m_lastFailureId = veltrane::getLastErrorId();
            CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
            if (monitor) monitor->respondToSituation(true);
        }
        endReading();
    }
    return dispatched;
}

void MemoryChannel::startServing() {
    if (m_serving.exchange(true)) return;
    // Cleared before the thread starts; a stop left over from an earlier stopServing would end the
    // new loop at once.
    m_stop = false;
    m_server = std::thread([this] { serve(); });
}

// Call this from another thread, as a thread cannot join itself. An idle server notices m_stop
// within about 20 ms. m_serving stays true until the join is over, so a waiting peer does not pump
// this side while its thread still runs.
void MemoryChannel::stopServing() {
    if (!m_serving.load()) return;
    m_stop = true;
    if (m_server.joinable()) m_server.join();
    m_serving = false;
}

void MemoryChannel::serve() {
    while (!m_stop.load()) {
        if (!m_in->waitForData(20)) continue;
        // waitForData is also true for a closed pipe, so without this exit the loop would spin.
        // Bytes left in a closed pipe are still dispatched first.
        if (m_in->isClosed() && m_in->available() == 0) break;
        processAvailable();
    }
}

bool MemoryChannel::waitForInput(uint32_t timeoutMs) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (hasInput()) return true;
        MemoryChannel* peer = m_peer.load();
        // When the peer dispatched something its answer may already be here, so input is checked
        // again before any deadline.
        if (peer != nullptr && !peer->isServing() && peer->processAvailable() > 0) continue;
        if (m_in->isClosed()) return false;
        // Short slices let the loop come back to pump the peer and see a close. With a timeout of
        // 25 ms and no input the waits are about 10, 10 and 5 ms.
        uint32_t slice = 10;
        if (timeoutMs != kNoTimeout) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            if (spent.count() >= timeoutMs) return false;
            uint32_t left = timeoutMs - static_cast<uint32_t>(spent.count());
            if (left < slice) slice = left;
        }
        m_in->waitForData(slice);
    }
}

void MemoryChannel::waitForReply(CS_OutRequest& request, CS_InRequest& reply, uint32_t timeoutMs) {
    CS_RCPtr<CS_Channel*> self(this);
    Signal replied;
    // The read side is taken before the request leaves, so that nobody but this
    // caller can read its reply.
    reply.lock(kNoTimeout);
    reply.setReplySignal(&replied);
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        m_pendingReply = &reply;
    }
    try {
        request.flush();
        // The signal is only polled, because this same thread dispatches what would set it.
        // timeoutMs applies afresh to each wait for input, not to the whole exchange.
        while (!reply.waitForSignal(0)) {
            if (!waitForInput(timeoutMs)) throw CS_Exception(11126, getProgramMonitor());
            CS_InRequest incoming(self);
            dispatchRequest(incoming);
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> guard(m_pendingMutex);
            m_pendingReply = nullptr;
        }
        // The signal is a local, so the reply must let go of it before this frame ends. The lock
        // is given back only on failure; on success the caller still has the reply to read.
        reply.setReplySignal(nullptr);
        reply.unlock();
        throw;
    }
    std::lock_guard<std::mutex> guard(m_pendingMutex);
    m_pendingReply = nullptr;
    reply.setReplySignal(nullptr);
}

// An exchange without a payload of its own, which tells whether the other side answers. Every
// exception becomes false, also one from building the request.
bool MemoryChannel::waitForReply(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs) {
    try {
        CS_OutRequest request(component, CS_RCPtr<CS_Channel*>(this));
        CS_InRequest reply(request);
        bool answered = true;
        try {
            waitForReply(request, reply, timeoutMs);
        } catch (...) {
            answered = false;
        }
        request.setEnded(true);
        reply.setEnded(true);
        return answered;
    } catch (...) {
        return false;
    }
}

void MemoryChannel::postReply(CS_InRequest& reply) {
    CS_InRequest* pending;
    {
        std::lock_guard<std::mutex> guard(m_pendingMutex);
        // The mutex covers only the pointer, which is used after the lock is released. With no
        // caller waiting it is null, and posting a reply throws.
        pending = m_pendingReply;
    }
    if (pending == nullptr) throw veltrane::Exception(L"Failed to post reply.");
    pending->signalReply();
    reply.end();
}

}  // namespace zvtest
