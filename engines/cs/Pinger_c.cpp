/*
 * Checks that a connection is still alive by pinging the host through it. start() may first fetch
 * the delays from the host, then startThread() creates the PingerThread, whose runs call step().
 * One step waits and sends a ping; the next waits for the timeout and looks for an answer or for
 * new bytes on the root's channel. m_state carries the phase between steps, and m_stopSignal cuts
 * their waits short. A failed check makes step() return false, on which the thread notifies the
 * connection's listener.
 */
#include "Pinger_c.h"

#include <pthread.h>

#include <cstdio>
#include <new>

#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_ConnectionListener.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "ClientLogSink.h"
#include "PingerThread.h"
#include "Signal.h"
#include "SimpleTimer.h"
#include "TimeScale.h"
#include "UTL_String.h"
#include "VeltraneException.h"

namespace {

constexpr uint32_t kFlagsCatchAll = 0x80000008u;
constexpr uint32_t kFlagsStepCatchAll = 0x40000009u;
constexpr uint32_t kFlagsTrace = 0x40000010u;
constexpr uint32_t kRecordFlags = 2;
constexpr uint32_t kDestructorPollMs = 5;

// Interval in the upper 32 bits, timeout in the lower: 2 and 1 give 0x0000000200000001. One atomic
// store publishes both, so step() cannot pair a new interval with an old timeout.
uint64_t packDelays(uint32_t interval, uint32_t timeout) {
    return (static_cast<uint64_t>(interval) << 32) | timeout;
}


// The connection at the root of a component's tree, when the root is one.
CS_RCPtr<CS_Connection*> rootConnection(CS_Component* component) {
    CS_RCPtr<CS_Component*> root = component->getRootComponent();
    return CS_RCPtr<CS_Connection*>(dynamic_cast<CS_Connection*>(root.get()));
}

}  // namespace

Pinger_c::Pinger_c() : m_delays(packDelays(kDefaultIntervalMs, kDefaultTimeoutMs)) {
    try {
        m_stopSignal.reset(new Signal());
        m_answer.reset(new Signal());
        m_answer->set();
    } catch (...) {
        throw CS_Exception(CS_ERR_CREATE_FAILED, CS_ProgramMonitor::getProcessMonitor());
    }
}

Pinger_c::~Pinger_c() {
    try {
        if (m_stopSignal) m_stopSignal->set();
        CS_RCPtr<PingerThread*> thread = m_thread;
        // The last reference may go on the pinger thread itself, which cannot wait for its own end.
        if (thread && thread->hasStarted() && !pthread_equal(thread->getHandle(), pthread_self())) {
            SimpleTimer timer;
            const uint32_t limit = veltrane::TimeScale::scaled(kDestructorWaitMs);
            while (!thread->hasFinished() && timer.elapsed() < limit) {
                thread->sleep(kDestructorPollMs);
                if (m_stopSignal) m_stopSignal->set();
            }
        }
    } catch (...) {
    }
    m_snapshot = 0;
    m_thread = nullptr;
    m_state.store(kStateDestroyed, std::memory_order_release);
}

bool Pinger_c::isThreadRunning() {
    CS_RCPtr<PingerThread*> thread = m_thread;
    return thread && thread->hasStarted() && !thread->hasFinished();
}

// --- start and stop -----------------------------------------------------------

bool Pinger_c::start(bool ask) {
    bool ok = true;
    if (ask) ok = exchangeStart();
    // The thread starts even when the exchange failed and then uses the delays already in
    // m_delays; the caller still gets false.
    if (!startThread()) return false;
    return ok;
}

bool Pinger_c::exchangeStart() {
    try {
        CS_Version version;
        if (!getClassVersion(kRemoteClassName, version))
            csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        const int revision = version.getRevision();
        // The remote revision decides the exchange: up to 2 nothing is sent, 3 gets a start
        // request without a reply, and from 4 on the host answers with its interval and timeout.
        if (revision <= 2) return true;
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kStartRequest);
        if (revision < 4) {
            request.flush();
            request.end();
            return true;
        }
        CS_InRequest reply(request);
        request.waitForReply(reply, veltrane::TimeScale::scaled(kStartReplyTimeoutMs));
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        const int32_t interval = channel->readInt();
        const int32_t timeout = channel->readInt();
        request.end();
        reply.end();
        // Stored last, so a failure anywhere above leaves the earlier delays in force.
        setHostDelays(interval, timeout);
        return true;
    } catch (...) {
        logError(L"Failed to send start request to Pinger_s.");
        return false;
    }
}

uint32_t Pinger_c::clampDelay(uint32_t value, const wchar_t* name) {
    // A value outside the range becomes the nearer bound and is logged; a host value of -1 arrives
    // here as 4294967295 and gives kMaximumDelayMs.
    uint32_t clamped = value;
    if (clamped < kMinimumDelayMs) clamped = kMinimumDelayMs;
    if (clamped > kMaximumDelayMs) clamped = kMaximumDelayMs;
    if (clamped != value) {
        logWarning(L"The host's connection verification %s of %u ms is out of range. Using %u ms instead.",
                   name, value, clamped);
    }
    return clamped;
}

void Pinger_c::setHostDelays(int32_t interval, int32_t timeout) {
    // The host's values are compared as unsigned: a negative one is out of range at the top.
    uint32_t i = clampDelay(static_cast<uint32_t>(interval), L"interval");
    const uint32_t t = clampDelay(static_cast<uint32_t>(timeout), L"timeout");
    if (i < t) {
        logWarning(
            L"The connection verification timeout is greater than the connection verification interval. "
            L"Forcing "
            L"the verification interval to be equal to the verification timeout (%d).",
            static_cast<int32_t>(t));
        // If the limits admit an interval of 20000 and a timeout of 30000, the interval becomes
        // 30000, and step() then leaves no pause between a good check and the next ping.
        i = t;
    }
    m_delays.store(packDelays(i, t), std::memory_order_release);
}

bool Pinger_c::startThread() {
    // Keeps two concurrent starts from each finding no thread and creating one.
    std::lock_guard<std::mutex> guard(m_startMutex);
    if (getState() == kStateReleased) {
        logError(L"Failed to start pinger thread.");
        return false;
    }
    CS_RCPtr<PingerThread*> running = m_thread;
    if (running && !running->hasFinished()) {
        // One thread steps a pinger: a running one keeps going with the new values,
        // one that is stopping must end before another may start.
        if (!running->isStopRequested()) return true;
        logError(L"Failed to start pinger thread.");
        return false;
    }
    CS_RCPtr<PingerThread*> thread;
    try {
        thread = new PingerThread(this);
    } catch (...) {
    }
    if (!thread) {
        logError(L"Failed to start pinger thread.");
        return false;
    }
    // An earlier stop leaves the signal set, and the new thread's first step would take that as
    // its own stop. m_thread is assigned before start() so that the running step can reach its
    // thread through requestThreadStop().
    m_stopSignal->reset();
    m_thread = thread;
    try {
        thread->start();
    } catch (...) {
        // A thread that never ran must not keep the pinger alive.
        m_thread = nullptr;
        thread->releaseResources();
        logError(L"Failed to start pinger thread.");
        return false;
    }
    return true;
}

// Returns -1 when there is no thread to stop. The signal is set before the timed call, so a step
// waiting out its delay returns instead of using up timeoutMs.
int Pinger_c::stop(uint32_t timeoutMs) {
    CS_RCPtr<PingerThread*> thread = m_thread;
    if (!thread) return -1;
    thread->requestStop();
    m_stopSignal->set();
    return thread->stop(timeoutMs);
}

void Pinger_c::wake() {
    // This does more than end a wait: step() takes a set signal for a stop and marks the pinger
    // stopped.
    if (m_stopSignal) m_stopSignal->set();
}

void Pinger_c::requestThreadStop() {
    CS_RCPtr<PingerThread*> thread = m_thread;
    if (thread) thread->requestStop();
}

bool Pinger_c::moveState(int32_t from, int32_t to) {
    // A release or a stop that came meanwhile is never undone by a step.
    return m_state.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

bool Pinger_c::isStopping() {
    const int32_t state = getState();
    return state == kStateReleased || state == kStateStopped || m_stopSignal->waitTimeout(0) == 0;
}

void Pinger_c::markStopped() {
    int32_t state = m_state.load(std::memory_order_acquire);
    // A failed exchange reloads state, so a release that comes between the load and the exchange
    // is seen and ends the loop without being overwritten.
    while (state != kStateReleased &&
           !m_state.compare_exchange_weak(state, kStateStopped, std::memory_order_acq_rel)) {
    }
}

// --- requests -----------------------------------------------------------------

void Pinger_c::processRequest(CS_InRequest& request) {
    const CS_RequestId requestId = request.getRequestId();
    try {
        switch (requestId) {
            case kStartRequest:
                // The request has no arguments; its read side must not be held through the exchange.
                request.end();
                start(true);
                return;
            case kPingAnswer:
                request.end();
                m_answer->set();
                return;
            default:
                CS_Component::processRequest(request);
                return;
        }
    } catch (const CS_Exception& e) {
        CS_RCPtr<CS_ProgramMonitor*> monitor =
            e.record(kRecordFlags, CS_MODULE_FRAMEWORK, getProgramMonitor());
        csfail::frame(monitor, kFlagsTrace, L"Stack Trace: Pinger_c::processRequest ()");
        csfail::rethrow(monitor);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(monitor, kFlagsTrace, L"Stack Trace: Pinger_c::processRequest ()");
        csfail::rethrow(monitor);
    }
}

// --- release ------------------------------------------------------------------

bool Pinger_c::releaseLocal(int32_t reason) {
    // A connection that cannot be closed must not hold up the release, so failures end here.
    try {
        CS_RCPtr<CS_Connection*> connection = rootConnection(this);
        if (connection && !connection->isClosed()) {
            logInfo(L"Closing the connection from the pinger's release method.");
            connection->close();
        }
    } catch (...) {
    }
    CS_RCPtr<PingerThread*> thread = m_thread;
    // Clearing the member breaks the cycle between the pinger and its thread; the local reference
    // still serves for the stop request, which does not wait for the thread's end.
    m_thread = nullptr;
    if (thread) thread->requestStop();
    // Stored without a comparison: the woken step may have marked the pinger stopped by now, and
    // released has to win.
    m_state.store(kStateReleased, std::memory_order_release);
    return CS_Component::releaseLocal(reason);
}

// --- the thread's step ----------------------------------------------------------

bool Pinger_c::step() {
    const uint64_t delays = m_delays.load(std::memory_order_acquire);
    const uint32_t interval = static_cast<uint32_t>(delays >> 32);
    const uint32_t timeout = static_cast<uint32_t>(delays);

    if (!getParentComponent()) {
        // Out of the tree: nothing to verify, but the thread must not spin.
        if (m_stopSignal->waitTimeout(veltrane::TimeScale::scaled(interval)) == 0) markStopped();
        return true;
    }

    int32_t state = m_state.load(std::memory_order_acquire);
    uint32_t delay = 0;
    switch (state) {
        case kStateCreated:
        case kStateRestart:
            if (!moveState(state, kStateWaiting)) return true;
            state = kStateWaiting;
            delay = interval;
            break;
        case kStateWaiting:
            // Leaves room for the timeout within the interval: with 60000 and 30000 the ping goes
            // out 30000 ms after the last check and is judged 30000 ms later, one round per 60000
            // ms before scaling. The comparison keeps the unsigned difference from wrapping.
            delay = interval > timeout ? interval - timeout : 0;
            break;
        case kStatePingSent:
            delay = timeout;
            break;
        default:
            // Released or stopped: the thread has nothing left to do.
            requestThreadStop();
            return true;
    }

    if (m_stopSignal->waitTimeout(veltrane::TimeScale::scaled(delay)) == 0) {
        markStopped();
        requestThreadStop();
        return true;
    }

    try {
        CS_RCPtr<CS_Channel*> own = getChannel(true);
        // Having no channel of its own counts as an orderly stop and not as a failed check, so the
        // thread sends no closed notice.
        if (!own) {
            markStopped();
            requestThreadStop();
            return true;
        }
        releaseChannel(own);

        CS_RCPtr<CS_Component*> root = getRootComponent();
        if (!root) throw veltrane::Exception(L"Root owner is null.");
        CS_RCPtr<CS_Channel*> channel = root->getChannel(true);
        if (!channel) throw veltrane::Exception(L"Connection channel is null.");
        const uint32_t count = channel->getReadByteCount();

        if (state == kStateWaiting) {
            // The count and the reset come before the ping. Taken after it, they could swallow a
            // quick answer, and a live connection would be reported as lost.
            m_snapshot = count;
            m_answer->reset();
            sendPing();
            moveState(kStateWaiting, kStatePingSent);
        } else {
            // Any byte received since the ping counts as a sign of life.
            if (m_answer->waitTimeout(0) != 0 && count == m_snapshot) {
                // Both signs must be missing: with a snapshot of 1000, a count of 1000 and no
                // answer ends here, while a count of 1001 passes.
                throw veltrane::Exception(L"Pinger failed to rececive response within timeout.");
            }
            moveState(kStatePingSent, kStateWaiting);
        }
        return true;
    } catch (const veltrane::Exception&) {
        // Recorded as it was made.
    } catch (...) {
        csfail::situation(getProgramMonitor(), kFlagsStepCatchAll, CS_ERR_UNKNOWN_EXCEPTION, nullptr);
    }
    try {
        reportPingFailure();
    } catch (...) {
    }
    return false;
}

// Sends without waiting for a reply; the host's answer comes back as a request of its own,
// kPingAnswer, through processRequest().
void Pinger_c::sendPing() {
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kPingRequest);
    request.flush();
    request.end();
}

void Pinger_c::reportPingFailure() {
    UTL_String address;
    bool haveAddress = false;
    try {
        CS_RCPtr<CS_Connection*> connection = rootConnection(this);
        if (connection) {
            address = connection->getHostAddress();
            haveAddress = true;
        }
    } catch (...) {
    }
    if (veltrane::ClientLogSink::get() != nullptr) {
        char line[64];
        std::snprintf(line, sizeof line, "Failed to ping the host (Error: %d).\n",
                      csfail::lastErrorId(getProgramMonitor()));
        veltrane::ClientLogSink::write(line);
    }
    logDebug(kErrPingFailed, L"%s", haveAddress ? address.getWideChars() : L"unknown address");
}

void Pinger_c::notifyConnectionClosed() {
    try {
        CS_RCPtr<CS_Connection*> connection = rootConnection(this);
        if (!connection) return;
        // The listener is taken off the connection before it is called, so a repeated call finds
        // none and does not report the closing twice.
        CS_ConnectionListener* listener = connection->setConnectionListener(nullptr);
        if (listener != nullptr) listener->connectionClosed(connection);
    } catch (...) {
    }
}

// --- class object -------------------------------------------------------------

Pinger_cClass::Pinger_cClass() : CS_Class(CS_Version(4, 0, 4, 0)) {}

Pinger_cClass::~Pinger_cClass() = default;

CS_ComponentNode* Pinger_cClass::newInstance() {
    // A constructor failure reaches the caller as null, not as an exception.
    try {
        return new Pinger_c();
    } catch (...) {
        return nullptr;
    }
}

bool Pinger_cClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}
