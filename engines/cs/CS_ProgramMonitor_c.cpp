/*
 * Sends a thread's log record to the host and falls back to the client log when that is impossible
 * or not allowed. A report enters at respondToSituationImpl, which asks the frequency limit;
 * sendRecord then puts the record on the channel, while logLocally takes what was refused or
 * failed. Settings travel the other way: the reply to request 201 and each request 203 both go
 * through readSettings into the thread monitor pool and the limit. The limit and the peer version
 * have a lock each. A thread-local flag keeps trouble during a report from starting another
 * report.
 */
#include "CS_ProgramMonitor_c.h"

#include <cstdio>
#include <memory>
#include <new>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Situations.h"
#include "CS_ThreadMonitor.h"
#include "CS_ThreadMonitorPool.h"
#include "ClientLogSink.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "Synchronized.h"
#include "TimeScale.h"
#include "VeltraneException.h"

namespace {

constexpr uint32_t kFlagsInternal = 8;

// Set while this thread sends its record: whatever that records is logged, not sent again.
thread_local bool t_reporting = false;

// The destructor clears the flag instead of restoring an earlier value, so two scopes must not
// nest on one thread. respondToSituationImpl keeps to this by making one only after it has found
// the flag clear.
class ReportingScope {
public:
    ReportingScope() { t_reporting = true; }
    ~ReportingScope() { t_reporting = false; }
    ReportingScope(const ReportingScope&) = delete;
    ReportingScope& operator=(const ReportingScope&) = delete;
};

}  // namespace

// --- frequency limit ------------------------------------------------------------------------

CS_ReportFrequencyLimit::CS_ReportFrequencyLimit() { m_windowStart = m_timer.elapsed(); }

// Takes no lock itself: check and setClock call it with m_lock held, which also keeps m_clock from
// being replaced during the call.
uint32_t CS_ReportFrequencyLimit::now() const { return m_clock ? m_clock() : m_timer.elapsed(); }

void CS_ReportFrequencyLimit::setClock(Clock clock) {
    Synchronized guard(m_lock);
    m_clock = std::move(clock);
    m_windowStart = now();
}

// Nothing here clears m_tripped, so justTripped comes back true for one call at most. Later calls
// go on counting but return true whatever the count is.
bool CS_ReportFrequencyLimit::check(bool& justTripped) {
    Synchronized guard(m_lock);
    justTripped = false;
    const uint32_t current = now();
    auto trip = [&] {
        if (!m_tripped) justTripped = true;
        m_tripped = true;
    };
    // Unsigned subtraction gives the right distance across a wrap: a start of 0xFFFFFF00 and a
    // reading of 0x100 are 0x200, or 512 ms, apart, so the window is still open.
    if (current - m_windowStart < kWindowMs) {
        ++m_count;
        if (m_count > m_limit) trip();
    } else {
        // A count above the limit can be first noticed here when setHostLimit lowered the limit
        // after the last counted report. With 50 counted under 250 and a new limit of 9, the
        // report that closes the window trips it.
        if (m_count > m_limit) {
            trip();
            ++m_consecutiveOver;
        } else {
            m_consecutiveOver = 0;
        }
        m_count = 0;
        m_windowStart = current;
    }
    return m_tripped;
}

void CS_ReportFrequencyLimit::setHostLimit(int32_t limit) {
    Synchronized guard(m_lock);
    // For a host limit of 10 the value kept is 9: one report opens the window uncounted, nine more
    // bring m_count to 9, and the next makes it 10 and trips. For 0 the unsigned subtraction gives
    // 0xFFFFFFFF, which m_count cannot exceed.
    m_limit = static_cast<uint32_t>(limit) - 1u;
}

uint32_t CS_ReportFrequencyLimit::getLimit() const {
    Synchronized guard(m_lock);
    return m_limit;
}

void CS_ReportFrequencyLimit::setWindowCap(int32_t cap) {
    Synchronized guard(m_lock);
    m_windowCap = cap;
}

int32_t CS_ReportFrequencyLimit::getWindowCap() const {
    Synchronized guard(m_lock);
    return m_windowCap;
}

bool CS_ReportFrequencyLimit::isTripped() const {
    Synchronized guard(m_lock);
    return m_tripped;
}

uint32_t CS_ReportFrequencyLimit::getWindowCount() const {
    Synchronized guard(m_lock);
    return m_count;
}

int32_t CS_ReportFrequencyLimit::getConsecutiveWindowsOver() const {
    Synchronized guard(m_lock);
    return m_consecutiveOver;
}

// --- the monitor ------------------------------------------------------------------------------

CS_ProgramMonitor_c::CS_ProgramMonitor_c() = default;

CS_ProgramMonitor_c::~CS_ProgramMonitor_c() = default;

CS_RCPtr<CS_ProgramMonitor*> CS_ProgramMonitor_c::getMonitor() { return CS_RCPtr<CS_ProgramMonitor*>(this); }

CS_ProgramMonitor_c* CS_ProgramMonitor_c::fromComponent(CS_ComponentNode* component) {
    return dynamic_cast<CS_ProgramMonitor_c*>(component);
}

CS_ProgramMonitor_c* CS_ProgramMonitor_c::fromMonitor(CS_ProgramMonitor* monitor) {
    return dynamic_cast<CS_ProgramMonitor_c*>(monitor);
}

// Returns a copy made under the lock, because setProcessInfo may be storing the version on another
// thread.
CS_Version CS_ProgramMonitor_c::getPeerVersion() {
    Synchronized guard(m_versionLock);
    return m_peerVersion;
}

// --- settings -------------------------------------------------------------------------------

void CS_ProgramMonitor_c::readSettings(const CS_RCPtr<CS_Channel*>& channel, int32_t peerRevision) {
    const uint32_t severityMask = static_cast<uint32_t>(channel->readInt());
    const uint32_t categoryMask = static_cast<uint32_t>(channel->readInt());
    // A revision 0 host sends only the two masks. Reading two more integers from it would take
    // bytes that are not part of the settings, so the limit and cap then keep their present
    // values.
    const bool withLimit = peerRevision >= 1;
    int32_t limit = 0;
    int32_t cap = 0;
    if (withLimit) {
        limit = channel->readInt();
        cap = channel->readInt();
    }
    // Applied once all of it was read. The masks hold for every thread and monitor.
    if (std::shared_ptr<CS_ThreadMonitorPool> pool = getPool()) {
        pool->setSeverityMask(severityMask);
        pool->setCategoryMask(categoryMask);
    }
    if (withLimit) {
        m_frequency.setHostLimit(limit);
        m_frequency.setWindowCap(cap);
    }
}

// The lock covers only the stored version and is released before the connection is asked. A failed
// lookup is swallowed, since a revision is needed in any case to read the settings.
int32_t CS_ProgramMonitor_c::settingsRevision() {
    {
        Synchronized guard(m_versionLock);
        if (m_peerVersionKnown) return m_peerVersion.getRevision();
    }
    // Settings that come before request 201 are read by what the connection learned.
    try {
        CS_Version peer;
        if (getRemoteClassVersion(peer)) return peer.getRevision();
    } catch (...) {
    }
    // With revision 0 readSettings takes just the two masks, the shortest form.
    return 0;
}

bool CS_ProgramMonitor_c::setProcessInfo(uint32_t processId, const wchar_t* processName) {
    const wchar_t* name = processName != nullptr ? processName : L"";
    int code = 0;
    try {
        CS_Version peer;
        bool known = false;
        try {
            known = getRemoteClassVersion(peer);
        } catch (...) {
            known = false;
        }
        // Without a peer version the reply could not be read correctly, so no request is sent. The
        // raise ends in the handlers below, which log it and return false.
        if (!known) csfail::raise(CS_ERR_INVALID_STATE, getProgramMonitor());
        {
            // Stored before the request leaves, so that a request 203 handled during the wait is
            // already read with this revision.
            Synchronized guard(m_versionLock);
            m_peerVersion = peer;
            m_peerVersionKnown = true;
        }
        // The two revision checks overlap: revision 0 gets raw records and sends no limit,
        // revision 1 gets raw records and sends a limit, and revision 2 sends a limit without the
        // switch to raw.
        if (peer.getRevision() <= 1) setRecordForm(kRawForm);
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kProcessInfoRequest);
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        channel->writeInt(static_cast<int32_t>(processId));
        channel->writeUTF(name);
        CS_InRequest reply(request);
        // A host that never answers must not hold the session thread.
        request.waitForReply(reply, veltrane::TimeScale::scaled(kProcessInfoTimeoutMs));
        // Has to come before the two end calls, as the settings are still unread on the request's
        // channel.
        readSettings(channel, peer.getRevision());
        request.end();
        reply.end();
        return true;
    } catch (const veltrane::Exception& e) {
        code = e.getId() != 0 ? e.getId() : CS_ProgramMonitor::getLastError();
    } catch (...) {
        code = CS_MON_EXCEPTION;
    }
    // An exception without an id takes the monitor's last error, which can be 0 as well; the log
    // line must still carry a failure code.
    if (code == 0) code = CS_MON_EXCEPTION;
    outputDebugMessage(kFlagsInternal, CS_MODULE_MONITOR, code,
                       L" occurred in CS_ProgramMonitor_c::setProcessInfo(ProcessID: %u, Process Name: %s)",
                       processId, name);
    return false;
}

void CS_ProgramMonitor_c::processRequest(CS_InRequest& request) {
    const CS_RequestId requestId = request.getRequestId();
    try {
        if (requestId == kSettingsRequest) {
            readSettings(request.getChannel(), settingsRevision());
            request.end();
            return;
        }
        CS_Component::processRequest(request);
    } catch (...) {
        // Logs which request failed, then passes the exception on so that the caller's own
        // handling still runs.
        outputDebugMessage(kFlagsInternal, CS_MODULE_MONITOR, CS_MON_EXCEPTION,
                           L" occurred in CS_ProgramMonitor_c::processRequest(RequestId: %d)", requestId);
        throw;
    }
}

// --- reports --------------------------------------------------------------------------------

void CS_ProgramMonitor_c::sendRecord(CS_ThreadMonitor* record) {
    // The wire form is made in place first: reporting allocates nothing.
    uint8_t bytes[CS_ThreadMonitor::kRecordSize + 32];
    // The spare 32 bytes beyond the record size leave room for the compact integers written in
    // front of it.
    ByteArrayOutputStream buffer(bytes, static_cast<int32_t>(sizeof bytes));
    DataOutputStream out(&buffer);
    record->write(out);
    out.flush();
    const int32_t total = buffer.size();
    // The compact integers in front of the record's bytes.
    ByteArrayInputStream headBytes(bytes, total);
    // Compact integers vary in length, so the start of the body is found by reading them back. If
    // 520 bytes were written and the integers took 8, available() gives 512 and headLength is 8.
    DataInputStream head(&headBytes);
    const int fields = record->getForm() == CS_ThreadMonitor::kStream ? 4 : 1;
    for (int i = 0; i < fields; ++i) head.readCompactInt();
    const int32_t bodyLength = headBytes.available();
    const int32_t headLength = total - bodyLength;

    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kReportRequest);
    CS_RCPtr<CS_Channel*> channel = request.getChannel();
    channel->write(bytes, headLength);
    // The head always goes out by a plain write; only a body of at least one channel buffer takes
    // the large-array path.
    if (bodyLength >= CS_Channel::kBufferSize) {
        channel->writeLargeByteArray(bytes + headLength, bodyLength);
    } else {
        channel->write(bytes + headLength, bodyLength);
    }
    // A report has no reply: the request is flushed and ended without any wait.
    request.flush();
    request.end();
}

// Returns what the log write returned, not the result passed in. The status line is added only
// when the write gave a nonzero value and there is a failure to name.
int CS_ProgramMonitor_c::logLocally(int result, bool sendFailed) {
    int written = writeRecordToLog(sendFailed);
    if (written != 0 && result != 0) {
        outputDebugMessage(kFlagsInternal, CS_MODULE_MONITOR, result,
                           L" occurred in CS_ProgramMonitor_c::respondToSituationImpl()");
    }
    return written;
}

int CS_ProgramMonitor_c::respondToSituationImpl() {
    // Reached again on the same thread when something below records a situation. The base class
    // handles that one, which ends the recursion.
    if (t_reporting) return CS_ProgramMonitor::respondToSituationImpl();
    ReportingScope reporting;
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    if (!pool) return CS_MON_NO_POOL;
    int result = 0;
    bool sendFailed = false;
    try {
        // Without a connection that can carry it, the client log keeps the report.
        CS_RCPtr<CS_Component*> connection = getRootComponent();
        // This path returns before the frequency check, so reports made while offline do not use
        // up the host's limit.
        if (!connection || !connection->getChannel(true)) return logLocally(0, false);
        bool justTripped = false;
        const bool tripped = m_frequency.check(justTripped);
        // Once tripped, later reports skip the send and reach the client log through the call at
        // the end.
        if (tripped && !justTripped) {
            result = CS_MON_LIMIT_TRIPPED;
        } else {
            if (justTripped) {
                // The report that tripped the limit is kept in the client log; the
                // host is told of the limit instead.
                writeRecordToLog(false);
                pool->onThreadDetach();
                addError(kLimitExceededMessage);
            }
            // Asked for only after the branch above, so no record pointer is held across
            // onThreadDetach.
            CS_ThreadMonitor* record = pool->getMonitor();
            if (record->hasPending()) sendRecord(record);
        }
    } catch (const CS_Exception& e) {
        sendFailed = true;
        CS_RCPtr<CS_ProgramMonitor*> monitor = e.getMonitor();
        result = monitor ? monitor->getLastError() : 0;
        // The record must still reach the client log.
        if (result == 0) result = CS_MON_EXCEPTION;
        // The line is built in a fixed stack buffer, where snprintf cuts it if needed, and goes
        // straight to the sink rather than through the monitor that has just failed.
        char line[96];
        std::snprintf(line, sizeof line, "Failed to send a message to the host's log. Status = %d.\n",
                      result);
        veltrane::ClientLogSink::write(line);
    } catch (...) {
        sendFailed = true;
        result = CS_MON_EXCEPTION;
    }
    if (result != 0) logLocally(result, sendFailed);
    return result;
}

// --- class object ----------------------------------------------------------------------------

CS_ProgramMonitor_cClass::CS_ProgramMonitor_cClass() : CS_Class(CS_Version(4, 0, 2, 0)) {}

CS_ProgramMonitor_cClass::~CS_ProgramMonitor_cClass() = default;

// Turns any exception from the constructor or the allocation into null, so callers must test the
// result.
CS_ComponentNode* CS_ProgramMonitor_cClass::newInstance() {
    try {
        return new CS_ProgramMonitor_c();
    } catch (...) {
        return nullptr;
    }
}

// Deletes whatever non-null component it is given without checking its type; the caller must own
// it and not use it afterwards.
bool CS_ProgramMonitor_cClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}
