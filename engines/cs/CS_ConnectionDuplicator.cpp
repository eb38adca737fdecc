/*
 * Opens a second connection to a connection's peer, and also handles the disconnect option,
 * reconnecting and remote release. A peer's request claims a single slot and starts a worker
 * thread, which makes the connection, hands it to finishDuplication and then sends the reply. A
 * connection of client origin connects out itself, while an accepted one asks its peer to connect
 * and then looks up the new connection by id. The slot, the kept connection, the worker and a
 * generation count are shared under m_mutex, and closing raises the count so that a late result is
 * dropped.
 */
#include "CS_ConnectionDuplicator.h"

#include <string>

#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Thread.h"
#include "ProtocolNegotiator.h"
#include "RCThread.h"
#include "Signal.h"
#include "SimpleTimer.h"
#include "TimeScale.h"
#include "VeltraneException.h"

namespace {

constexpr uint32_t kFlagsDebug = 0x40000008u;
constexpr uint32_t kFlagsTrace = 0x40000010u;
constexpr uint32_t kFlagsCatchAll = 0x40000009u;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
constexpr uint32_t kAcceptPollMs = 10;
// The accept loop polls again only on this wait result; 0 means accepted, and other values throw
// unless the connection's state already says connected.
constexpr int kWaitTimedOut = 258;
constexpr uint32_t kReaderPollMs = 5;

}  // namespace

// Opens the peer's second connection off the reader thread and answers 0x1101.
class CS_DuplicationThread : public veltrane::RCThread {
public:
    CS_DuplicationThread(const CS_RCPtr<CS_Connection*>& connection, uint64_t generation)
        : m_connection(connection), m_generation(generation) {}

    uint32_t run(bool& keepGoing) override {
        keepGoing = false;
        // The local reference keeps the connection, and the duplicator it owns, alive to the end
        // of this block even if releaseResources clears the member.
        CS_RCPtr<CS_Connection*> connection = m_connection;
        if (connection) {
            try {
                CS_ConnectionDuplicator& duplicator = connection->getDuplicator();
                CS_RCPtr<CS_Connection*> made = connection->duplicate(kNoTimeout);
                // Id 0 covers two failures, no connection made and one made without a peer id, so
                // both take the same path below.
                const uint32_t peerId = made ? made->getPeerConnectionId() : 0;
                int32_t errorId = 0;
                if (peerId == 0) {
                    // A connection the peer does not know of is of no use to it.
                    if (made) CS_Connection::destroy(made, true);
                    made = nullptr;
                    errorId = csfail::lastErrorId(connection->getProgramMonitor());
                }
                // Called even with an empty pointer, because this call also gives the slot back;
                // without it later requests would be answered busy.
                CS_RCPtr<CS_Connection*> kept = duplicator.finishDuplication(made, m_generation);
                // Three outcomes: a kept connection with peer id 77 sends 77; a failed one sends 0
                // and its own error id, or 3014 if none was recorded; one dropped by
                // finishDuplication also sends 0 and 3014, provided the first connection still has
                // a channel.
                CS_ConnectionDuplicator::sendDuplicateReply(connection, kept ? peerId : 0,
                                                            kept ? 0 : (errorId != 0 ? errorId : 3014));
            } catch (...) {
            }
        }
        veltrane::RCThread::requestStop();
        return 0;
    }

    void releaseResources() override { m_connection = nullptr; }

private:
    CS_RCPtr<CS_Connection*> m_connection;
    // The count at the time the slot was claimed; finishDuplication compares it with the current
    // one to notice a close in between.
    const uint64_t m_generation;
};

CS_ConnectionDuplicator::CS_ConnectionDuplicator(CS_Connection& connection) : m_connection(connection) {}

CS_ConnectionDuplicator::~CS_ConnectionDuplicator() {
    // A running duplication holds the connection, so none runs when its duplicator goes.
    CS_RCPtr<CS_Connection*> duplicate;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        duplicate = m_duplicate;
        m_duplicate = nullptr;
        m_worker = nullptr;
    }
    // Destroyed after the lock is released: m_mutex is not recursive, so a call back into this
    // object from destroy would otherwise deadlock.
    if (duplicate) CS_Connection::destroy(duplicate, true);
}

// --- requests ---------------------------------------------------------------------

void CS_ConnectionDuplicator::processRequest(CS_InRequest& request) {
    // Read before the try block so that the catch block can still name the request in its trace.
    const CS_RequestId requestId = request.getRequestId();
    try {
        switch (requestId) {
            case CS_REQ_DUPLICATE_CONNECTION:
                handleDuplicate(request);
                return;
            case CS_REQ_SET_DISCONNECT_OPTION:
                handleSetDisconnectOption(request);
                return;
            default:
                // The qualified call picks the base version; a plain processRequest on the
                // connection would be forwarded back here.
                m_connection.CS_Component::processRequest(request);
                return;
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(m_connection.getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsDebug, L"Stack Trace: CS_Connection::processRequest (requestId = %d)",
                      static_cast<int32_t>(requestId));
        csfail::rethrow(error);
    }
}

void CS_ConnectionDuplicator::handleDuplicate(CS_InRequest& request) {
    // The request carries no values to read, so it ends at once; the answer goes out later as a
    // separate message, from here or from the worker.
    request.end();
    CS_RCPtr<CS_Connection*> connection(&m_connection);
    uint64_t generation = 0;
    if (!claimDuplication(generation)) {
        // One second connection per connection: the peer cannot make the client
        // open any number of them.
        csfail::situation(m_connection.getProgramMonitor(), kFlagsDebug, kErrBusy, nullptr);
        sendDuplicateReply(connection, 0, kErrBusy);
        return;
    }
    // Declared outside the try block so that a worker that was created but failed to start can
    // still be released below.
    CS_RCPtr<CS_DuplicationThread*> worker;
    try {
        worker = new CS_DuplicationThread(connection, generation);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Stored before start, so waitForDuplication can find the worker from the moment it
            // runs. It replaces the finished worker of an earlier request.
            m_worker = worker;
        }
        worker->start();
        return;
    } catch (...) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_worker = nullptr;
        // No worker will reach finishDuplication on this path, so the slot is given back here.
        m_busy = false;
    }
    // The worker holds a reference to the connection, which is dropped here because its run will
    // not do the work. The pointer is empty when creation itself threw.
    if (worker) worker->releaseResources();
    csfail::situation(m_connection.getProgramMonitor(), kFlagsDebug, CS_ERR_CREATE_FAILED, nullptr);
    sendDuplicateReply(connection, 0, CS_ERR_CREATE_FAILED);
}

void CS_ConnectionDuplicator::handleSetDisconnectOption(CS_InRequest& request) {
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    const int32_t value = channel->readInt();
    request.end();
    // With client origin this swaps the local value: if 0 is stored and 1 arrives, 1 is stored and
    // 0 is sent back.
    const int32_t previous = m_connection.setDisconnectOption(value);
    CS_OutRequest reply(request);
    channel->writeInt(previous);
    reply.flush();
    reply.end();
}

void CS_ConnectionDuplicator::sendDuplicateReply(const CS_RCPtr<CS_Connection*>& connection, uint32_t peerId,
                                                 int32_t errorId) {
    CS_RCPtr<CS_Channel*> channel = connection->getChannel(true);
    if (!channel) return;  // closed meanwhile: nobody to answer
    CS_OutRequest reply(CS_RCPtr<CS_ComponentNode*>(connection), channel, CS_REQ_REPLY);
    channel->writeInt(static_cast<int32_t>(peerId));
    // The error id follows only a 0, which is how duplicateAsAcceptor reads it: success is one
    // integer, failure is 0 and then the error. Both sides must change together.
    if (peerId == 0) channel->writeInt(errorId);
    reply.flush();
    reply.end();
}

// --- the one duplication of the peer ------------------------------------------------

bool CS_ConnectionDuplicator::claimDuplication(uint64_t& generation) {
    // Declared before the guard, so it is destroyed after it: a last reference to the old
    // connection is dropped with the mutex already released.
    CS_RCPtr<CS_Connection*> stale;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_busy) return false;
    if (m_duplicate) {
        if (!m_duplicate->isClosed()) return false;
        // The peer ended the last one; its reader thread took it down.
        stale = m_duplicate;
        m_duplicate = nullptr;
    }
    m_busy = true;
    // Taken under the same lock as the claim, so any close after this point makes the two counts
    // differ.
    generation = m_generation;
    return true;
}

CS_RCPtr<CS_Connection*> CS_ConnectionDuplicator::finishDuplication(const CS_RCPtr<CS_Connection*>& made,
                                                                    uint64_t generation) {
    CS_RCPtr<CS_Connection*> orphan;
    CS_RCPtr<CS_Connection*> kept;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Cleared whatever the outcome, in the same locked step that stores the result, so no
        // other claim can slip in between.
        m_busy = false;
        // Example: claimed at generation 4, then connectionClosing raises it to 5; 4 and 5 differ,
        // so the new connection becomes an orphan and is destroyed below. An empty pointer also
        // takes the else branch, where there is nothing to destroy.
        if (made && generation == m_generation && !m_connection.isClosed()) {
            m_duplicate = made;
            kept = made;
        } else {
            orphan = made;
        }
    }
    if (orphan) CS_Connection::destroy(orphan, true);
    return kept;
}

void CS_ConnectionDuplicator::connectionClosing() {
    CS_RCPtr<CS_Connection*> duplicate;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Raising the count and taking the duplicate in one locked step leaves no gap: a
        // duplication that finished earlier is found in m_duplicate, and one that finishes later
        // sees a different count. m_busy stays set until that worker ends.
        ++m_generation;
        duplicate = m_duplicate;
        m_duplicate = nullptr;
    }
    if (duplicate) CS_Connection::destroy(duplicate, true);
}

CS_RCPtr<CS_Connection*> CS_ConnectionDuplicator::getDuplicate() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_duplicate;
}

bool CS_ConnectionDuplicator::waitForDuplication(uint32_t timeoutMs) {
    SimpleTimer timer;
    for (;;) {
        CS_RCPtr<CS_DuplicationThread*> worker;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            worker = m_worker;
        }
        // m_worker stays set after a normal end, so hasFinished decides. Testing it before the
        // time means a timeout of 0 works as a plain query.
        if (!worker || worker->hasFinished()) return true;
        const uint32_t elapsed = timer.elapsed();
        if (elapsed >= timeoutMs) return false;
        // The check above keeps this subtraction from wrapping: with a timeout of 500 and 200
        // elapsed, it waits at most 300 more. The loop then reads m_worker again, since a new
        // request may have replaced it.
        worker->waitForStop(timeoutMs - elapsed);
    }
}

// --- duplicate --------------------------------------------------------------------------

CS_RCPtr<CS_Connection*> CS_ConnectionDuplicator::duplicate(uint32_t timeoutMs) {
    try {
        switch (m_connection.getOrigin()) {
            case CS_Connection::kOriginClient:
                return duplicateAsOpener();
            case CS_Connection::kOriginAccepted:
                // Only this branch uses the timeout, and only for the peer's reply; the wait for
                // acceptance has its own limit.
                return duplicateAsAcceptor(timeoutMs);
            default:
                throw CS_Exception(CS_ERR_INVALID_STATE, m_connection.getProgramMonitor());
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(m_connection.getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Connection::duplicate ()");
    }
    // Reached only after a failure, which has been recorded above and is not passed on; callers
    // must test for an empty pointer.
    return CS_RCPtr<CS_Connection*>();
}

CS_RCPtr<CS_Connection*> CS_ConnectionDuplicator::duplicateAsOpener() {
    CS_RCPtr<CS_Connection*> made;
    try {
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator = m_connection.m_negotiator;
        if (!negotiator) throw veltrane::Exception(L"Protocol negotiator is null.");
        // The new connection gets its own clone, so the original stays with the first connection
        // for later duplications and reconnects.
        CS_RCPtr<veltrane::ProtocolNegotiator*> clone = negotiator->clone();
        if (!clone) throw veltrane::Exception(L"Failed to create protocol negotiator.");
        made = CS_Connection::create();
        const std::wstring host = m_connection.getHostName();
        made->connect(host.c_str(), m_connection.getHostPort(), clone);
        return made;
    } catch (...) {
        // A connection that was created but failed to connect has no other owner yet, so it is
        // destroyed before the error goes on.
        if (made) CS_Connection::destroy(made, true);
        throw;
    }
}

CS_RCPtr<CS_Connection*> CS_ConnectionDuplicator::duplicateAsAcceptor(uint32_t timeoutMs) {
    CS_RCPtr<CS_Connection*> found;
    try {
        int32_t id = 0;
        {
            // The peer handles this request in its handleDuplicate: its worker connects back to
            // this side and replies with the id by which the new connection is known here.
            CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(&m_connection), CS_REQ_DUPLICATE_CONNECTION);
            CS_InRequest reply(request);
            request.waitForReply(reply, timeoutMs);
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            id = channel->readInt();
            int32_t peerError = id == 0 ? channel->readInt() : 0;
            request.end();
            reply.end();
            if (id == 0) throw CS_Exception(peerError, m_connection.getProgramMonitor());
        }
        // The id comes from the peer, so it may match no connection here; that case is reported as
        // an error of its own.
        if (!CS_Connection::findConnection(id, found) || !found) {
            throw CS_Exception(kErrChildNotFound, m_connection.getProgramMonitor());
        }
        // The accepting side marks the connection accepted once it is ready; a
        // connection that has finished its start counts as accepted too.
        SimpleTimer timer;
        const uint32_t limit = veltrane::TimeScale::scaled(kAcceptTimeoutMs);
        for (;;) {
            Signal* accepted = found->m_accepted.get();
            if (accepted == nullptr)
                throw veltrane::Exception(L"Failed to wait for connection to be accepted.");
            const int result = accepted->waitTimeout(kAcceptPollMs);
            // The state is checked after each wait, so a connection that is already connected ends
            // the loop even if the signal was not seen.
            if (result == 0 || (found->getState() & CS_Connection::kStateConnected) != 0) break;
            if (result != kWaitTimedOut)
                throw veltrane::Exception(L"Failed to wait for connection to be accepted.");
            // Checked last, so a connection accepted during the final poll is still returned
            // rather than timed out.
            if (timer.elapsed() >= limit) {
                throw veltrane::Exception(L"Exceeded timeout waiting for connection to be accepted.");
            }
        }
        return found;
    } catch (...) {
        // After a timeout or a failed wait the connection found is of no use to the caller, so it
        // is destroyed here.
        if (found) CS_Connection::destroy(found, true);
        throw;
    }
}

// --- disconnect option ------------------------------------------------------------------

int32_t CS_ConnectionDuplicator::setDisconnectOption(int32_t value) {
    try {
        switch (m_connection.getOrigin()) {
            case CS_Connection::kOriginClient:
                // The exchange stores the new value and returns the old one in one atomic step, so
                // two concurrent calls cannot both report the same previous value.
                return m_connection.m_disconnectOption.exchange(value);
            case CS_Connection::kOriginAccepted:
                return setPeerDisconnectOption(value);
            default:
                throw CS_Exception(CS_ERR_INVALID_STATE, m_connection.getProgramMonitor());
        }
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(m_connection.getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsTrace, L"Failed to set connection's disconnect option.");
    }
    // A failure returns 0, which a caller cannot tell from a previous option of 0.
    return 0;
}

int32_t CS_ConnectionDuplicator::setPeerDisconnectOption(int32_t value) {
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(&m_connection), CS_REQ_SET_DISCONNECT_OPTION);
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    channel->writeInt(value);
    CS_InRequest reply(request);
    request.waitForReply(reply, veltrane::TimeScale::scaled(kDisconnectOptionTimeoutMs));
    const int32_t previous = channel->readInt();
    request.end();
    reply.end();
    return previous;
}

// Reads the value held on this side; setPeerDisconnectOption changes the peer's value and leaves
// this one as it was.
int32_t CS_ConnectionDuplicator::getDisconnectOption() { return m_connection.m_disconnectOption.load(); }

// --- reconnect and release ----------------------------------------------------------------

bool CS_ConnectionDuplicator::reconnect(const wchar_t* host) {
    // Holds a reference for the whole call, so that closing and dropping the old handler and
    // thread cannot release the connection midway.
    CS_RCPtr<CS_Connection*> keep(&m_connection);
    CS_RCPtr<veltrane::ProtocolNegotiator*> clone;
    bool cloned = false;
    std::wstring target;
    bool haveTarget = false;
    try {
        const std::wstring stored = m_connection.getHostName();
        if (host != nullptr) {
            target = host;
            haveTarget = true;
        } else if (!stored.empty()) {
            target = stored;
            haveTarget = true;
        }
        // A host passed in does not replace the need for a stored one: a connection that has no
        // stored host name fails here. The target is chosen earlier so that the error text can
        // name it.
        if (m_connection.getOrigin() == CS_Connection::kOriginAccepted || stored.empty()) {
            throw CS_Exception(CS_ERR_INVALID_STATE, m_connection.getProgramMonitor());
        }
        if (!m_connection.isClosed()) m_connection.close();
        // The old reader thread must be gone before a new one starts: a late
        // end of the old one would otherwise take the new connection down.
        if (!m_connection.isReaderThread()) {
            SimpleTimer timer;
            const uint32_t limit = veltrane::TimeScale::scaled(kReaderEndTimeoutMs);
            while (m_connection.hasRunningReader()) {
                if (timer.elapsed() >= limit)
                    throw veltrane::Exception(L"The connection's reader thread did not end.");
                CS_Thread::sleep(kReaderPollMs);
            }
        }
        m_connection.m_handler = nullptr;
        m_connection.m_thread = nullptr;
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator = m_connection.m_negotiator;
        if (!negotiator) throw veltrane::Exception(L"Protocol negotiator is null.");
        clone = negotiator->clone();
        if (!clone) throw veltrane::Exception(L"Failed to create protocol negotiator.");
        cloned = true;
        // The old negotiator is let go only once its clone exists. If connect then fails, the
        // clone is put back in its place below.
        m_connection.m_negotiator = nullptr;
        m_connection.connect(target.c_str(), m_connection.getHostPort(), clone);
        return true;
    } catch (...) {
    }
    m_connection.addError(L"Failed to reconnect to %s.", haveTarget ? target.c_str() : L"[null]");
    // A failure before the negotiator was taken away leaves it in place for the next attempt.
    if (cloned) m_connection.m_negotiator = clone;
    return false;
}

bool CS_ConnectionDuplicator::releaseRemote(int32_t reason) {
    const bool result = m_connection.CS_Component::releaseRemote(reason);
    // Set before the close, because on an accepted connection this sends a request to the peer and
    // needs the connection open. A failure here does not throw, so the close still follows.
    setDisconnectOption(1);
    if (!m_connection.isClosed()) {
        if (CS_Component::ReleaseMethod* method = m_connection.getReleaseMethod())
            method->getReleaseReason(&reason);
        try {
            // A failed close is swallowed; the returned result tells only how the base release
            // went.
            m_connection.close();
        } catch (...) {
        }
    }
    return result;
}
