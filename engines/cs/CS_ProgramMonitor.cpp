/*
 * Records diagnostic situations per thread and reports them through a process-wide layer of one
 * current monitor, one fallback monitor and one pool of thread monitors. init fills that layer and
 * shutdown empties it; in between, a call fetches the pool, asks it for the calling thread's
 * monitor and records or reports there. Logger messages, formatted texts and direct situations all
 * meet in the respondToSituation overload that returns a code. Reporting is a separate step that
 * ends in the virtual respondToSituationImpl, which here writes to the log. Failures of the
 * recording itself go to the pool's debug output, not back into a record.
 */
#include "CS_ProgramMonitor.h"

#include <new>

#include "CS_Channel.h"
#include "CS_ThreadMonitor.h"
#include "CS_ThreadMonitorPool.h"
#include "FrameworkThreadReporter.h"
#include "Mutex.h"
#include "Synchronized.h"

using veltrane::FormatArgs;
using veltrane::WideFormat;

namespace {

// Never destroyed: threads may still record while the process exits.
struct Layer {
    // Guards the three holders below; callers copy a holder out under it and work on the copy
    // after letting go.
    CriticalSection lock;
    CS_RCPtr<CS_ProgramMonitor> process;
    // Also the sign that init has succeeded: init returns early when it is set.
    CS_RCPtr<CS_ProgramMonitor> fallback;
    std::shared_ptr<CS_ThreadMonitorPool> pool;
};

Layer& layer() {
    static Layer* l = new Layer;
    return *l;
}

// Counted in wide characters, with the terminator included.
constexpr int kMessageCapacity = 1024;

}  // namespace

CS_ProgramMonitor::CS_ProgramMonitor() = default;

CS_ProgramMonitor::~CS_ProgramMonitor() = default;

// --- the process-wide layer ---------------------------------------------------

bool CS_ProgramMonitor::init(uint32_t severityMask, uint32_t categoryMask) {
    veltrane::FrameworkThreadReporter::install();
    Layer& l = layer();
    int code = 0;
    std::shared_ptr<CS_ThreadMonitorPool> pool;
    // Declared outside the guarded block so that, after a failure, the monitors are let go once
    // the lock has been given back.
    CS_RCPtr<CS_ProgramMonitor> dropProcess, dropFallback;
    {
        Synchronized guard(l.lock);
        // A repeated call leaves the existing pool as it is; its masks are not applied.
        if (l.fallback) return true;
        try {
            l.fallback = new CS_ProgramMonitor;
            if (!l.fallback) code = CS_MON_NOT_MADE;
            l.process = l.fallback;
            pool = std::make_shared<CS_ThreadMonitorPool>();
            // initialize answers non-zero on failure. The pool is published only on the next line,
            // so other threads cannot get one that is half set up.
            if (code == 0 && pool->initialize(severityMask, categoryMask)) code = CS_MON_POOL_INIT_FAILED;
            if (code == 0) l.pool = pool;
        } catch (const std::bad_alloc&) {
            code = CS_MON_NOT_MADE;
        } catch (...) {
            code = CS_MON_EXCEPTION;
        }
        if (code == 0) return true;
        dropProcess = std::move(l.process);
        dropFallback = std::move(l.fallback);
        l.pool.reset();
    }
    // The layer's pool is empty by now, so outputDebugMessage would find none; the local pointer
    // still reaches the new pool. It is null when the failure came before the pool was made.
    if (pool) {
        pool->outputDebugMessage(0x4000000Au, CS_MODULE_MONITOR, code, L"\tCS_ProgramMonitor::init()");
    }
    return false;
}

void CS_ProgramMonitor::shutdown() {
    Layer& l = layer();
    // These take over the layer's references and drop them on return, after the guard's block has
    // ended, so no destructor runs under the lock on their account.
    CS_RCPtr<CS_ProgramMonitor> process, fallback;
    std::shared_ptr<CS_ThreadMonitorPool> pool;
    {
        Synchronized guard(l.lock);
        if (l.fallback) {
            process = std::move(l.process);
            fallback = std::move(l.fallback);
        }
        // Threads still recording keep the pool alive until they are done.
        pool = std::move(l.pool);
    }
}

CS_RCPtr<CS_ProgramMonitor> CS_ProgramMonitor::getProcessMonitor() {
    Layer& l = layer();
    Synchronized guard(l.lock);
    // The counted pointer is copied while the lock is held, so a concurrent setProcessMonitor
    // cannot release the monitor before the caller has its own reference.
    return l.process ? l.process : l.fallback;
}

CS_RCPtr<CS_ProgramMonitor> CS_ProgramMonitor::setProcessMonitor(CS_ProgramMonitor* monitor) {
    Layer& l = layer();
    CS_RCPtr<CS_ProgramMonitor> previous;
    {
        Synchronized guard(l.lock);
        previous = l.process;
        l.process = monitor;
    }
    // Called after the lock is released. A null monitor is passed on as well, which is why
    // stopBeingProcessMonitor installs the fallback afterwards.
    veltrane::setDefaultLogger(monitor);
    return previous;
}

bool CS_ProgramMonitor::setSeverityMask(uint32_t mask) {
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    if (!pool) return false;
    pool->setSeverityMask(mask);
    return true;
}

std::shared_ptr<CS_ThreadMonitorPool> CS_ProgramMonitor::getPool() {
    Layer& l = layer();
    Synchronized guard(l.lock);
    return l.pool;
}

CS_RCPtr<CS_ProgramMonitor*> CS_ProgramMonitor::fromChannel(const CS_Channel* channel) {
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    if (channel != nullptr) {
        try {
            CS_RCPtr<CS_ComponentNode*> root = channel->getRoot();
            if (root) monitor = root->getProgramMonitor();
        } catch (...) {
            // A root that cannot answer leaves the process-wide monitor.
        }
    }
    // Reached for a null channel, a missing root, a root without a monitor and a root that threw
    // alike.
    if (!monitor) {
        try {
            monitor = getProcessMonitor();
        } catch (...) {
        }
    }
    return monitor;
}

void CS_ProgramMonitor::outputDebugMessageArgs(uint32_t flags, uint32_t module, int code,
                                               const wchar_t* format, FormatArgs args) {
    try {
        // The local pointer keeps the pool alive for the whole call, even if shutdown empties the
        // layer meanwhile.
        if (std::shared_ptr<CS_ThreadMonitorPool> pool = getPool()) {
            pool->outputDebugMessageArgs(flags, module, code, format, args);
        }
    } catch (...) {
    }
}

// --- logger -----------------------------------------------------------------

void CS_ProgramMonitor::recordMessage(int severity, uint32_t id, const wchar_t* format, FormatArgs args) {
    uint32_t flags = severityFlags(severity);
    uint32_t module = getModuleId();
    // With an id, the format and its arguments are recorded as they are; only id 0 turns them into
    // text first.
    if (id != 0) {
        respondToSituation(flags, module, static_cast<int>(id), format, args);
        return;
    }
    if (format == nullptr) return;
    wchar_t text[kMessageCapacity];
    if (WideFormat::format(text, kMessageCapacity, format, args) < 0) return;
    const wchar_t* t = text;
    // The text goes in as an argument, not as the format, so percent signs in it are not
    // interpreted again: "%d%%" with 50 becomes "50%", and that is recorded literally through
    // "%s".
    respondToSituation(flags, module, CS_ERR_MESSAGE, L"%s", FormatArgs(veltrane::makeFormatArgs(t)));
}

// Passing true picks the reporting overload and makes it detach the thread from the pool
// afterwards.
void CS_ProgramMonitor::flush() { respondToSituation(true); }

void CS_ProgramMonitor::threadDetach() {
    if (std::shared_ptr<CS_ThreadMonitorPool> pool = getPool()) pool->onThreadDetach();
}

// --- situations -------------------------------------------------------------

int CS_ProgramMonitor::getLastError() {
    try {
        std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
        return pool ? pool->getMonitor()->getLastError() : 0;
    } catch (...) {
        return 0;
    }
}

int CS_ProgramMonitor::getSituationId() {
    try {
        std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
        return pool ? pool->getMonitor()->getSituationId() : 0;
    } catch (...) {
        return 0;
    }
}

void CS_ProgramMonitor::setLastError(int id) {
    if (std::shared_ptr<CS_ThreadMonitorPool> pool = getPool()) pool->getMonitor()->setLastError(id);
}

// The point where recording calls meet. It writes to the calling thread's monitor in this object's
// record form and turns every exception into a result code, so that callers have only a non-zero
// value to check.
int CS_ProgramMonitor::respondToSituation(uint32_t flags, uint32_t module, int situation,
                                          const wchar_t* format, FormatArgs args) {
    try {
        std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
        if (!pool) return CS_MON_NO_POOL;
        return pool->getMonitor()->record(getRecordForm(), flags, module, situation, format, args);
    } catch (...) {
        return CS_MON_EXCEPTION;
    }
}

// Uses the debug output instead of recording another situation; otherwise a failure to record
// would lead back into the call that has just failed.
void CS_ProgramMonitor::writeRecordFailure(int code, uint32_t flags, uint32_t module, int situation,
                                           const wchar_t* format) {
    outputDebugMessage(
        CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, code,
        L" occurred in CS_ProgramMonitor::respondToSituation(Flags: %d, Module: 0x%x, Situation: %d, "
        L"Format: %s)",
        flags, module, situation, format);
}

CS_ProgramMonitor* CS_ProgramMonitor::recordSituationArgs(uint32_t flags, uint32_t module, int situation,
                                                          const wchar_t* format, FormatArgs args) {
    int rc = respondToSituation(flags, module, situation, format, args);
    if (rc != 0) writeRecordFailure(rc, flags, module, situation, format);
    return this;
}

CS_ProgramMonitor* CS_ProgramMonitor::reportSituationArgs(uint32_t flags, uint32_t module, int situation,
                                                          const wchar_t* format, FormatArgs args) {
    int rc = respondToSituation(flags, module, situation, format, args);
    // Nothing is reported after a failed record; whatever the thread had recorded earlier stays
    // pending for a later report.
    if (rc != 0) {
        writeRecordFailure(rc, flags, module, situation, format);
        return this;
    }
    // The keep flag is inverted into detach: flags 0x80000002 give false and the record stays,
    // while 0x00000002 gives true and it is freed after the report.
    respondToSituation((flags & CS_FLAG_KEEP) == 0);
    return this;
}

void CS_ProgramMonitor::respondToSituation(bool detach) {
    try {
        std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
        if (!pool) return;
        // The call is virtual, so a derived monitor can send the report elsewhere. Its result is
        // not looked at: the detach below follows even when writing returned an error, but not
        // when it threw.
        if (pool->getMonitor()->hasPending()) respondToSituationImpl();
        if (detach) pool->onThreadDetach();
    } catch (...) {
    }
}

CS_ProgramMonitor* CS_ProgramMonitor::messageArgs(uint32_t flags, uint32_t module, const wchar_t* format,
                                                  FormatArgs args) {
    if (format == nullptr) return this;
    wchar_t text[kMessageCapacity];
    // A negative result means the text could not be formatted. The raw format is then named in the
    // failure line, and no situation is recorded.
    if (WideFormat::format(text, kMessageCapacity, format, args) < 0) {
        writeRecordFailure(CS_MON_EXCEPTION, flags, module, CS_ERR_MESSAGE, format);
        return this;
    }
    const wchar_t* t = text;
    return recordSituationArgs(flags, module, CS_ERR_MESSAGE, L"%s", FormatArgs(veltrane::makeFormatArgs(t)));
}

// Records only, despite its name; the text comes out with the thread's next report. It formats
// into a growing string and cuts afterwards, so a text of 1500 characters keeps its first 1024.
CS_ProgramMonitor* CS_ProgramMonitor::reportTextArgs(uint32_t flags, uint32_t module, const wchar_t* format,
                                                     FormatArgs args) {
    constexpr size_t kReportTextLimit = 1024;
    if (format == nullptr) return this;
    std::wstring text = veltrane::WideFormat::format(format, args);
    if (text.size() > kReportTextLimit) text.resize(kReportTextLimit);
    const wchar_t* t = text.c_str();
    return recordSituationArgs(flags, module, CS_ERR_MESSAGE, L"%s", FormatArgs(veltrane::makeFormatArgs(t)));
}

CS_ProgramMonitor* CS_ProgramMonitor::recordArgument(uint32_t flags, uint32_t module, int32_t value) {
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    // A missing pool is treated as one more failure code, so both cases share the branch below.
    // The caller gets this monitor back either way and can chain calls.
    int rc = pool ? pool->getMonitor()->recordArgument(flags, module, value) : CS_MON_NO_POOL;
    if (rc != 0) {
        outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, rc,
                           L" occurred in CS_ProgramMonitor::recordArgument(int32: %d)", value);
    }
    return this;
}

CS_ProgramMonitor* CS_ProgramMonitor::recordArgument(uint32_t flags, uint32_t module, uint32_t value) {
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    int rc = pool ? pool->getMonitor()->recordArgument(flags, module, value) : CS_MON_NO_POOL;
    if (rc != 0) {
        outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, rc,
                           L" occurred in CS_ProgramMonitor::recordArgument(uint32: %u)", value);
    }
    return this;
}

CS_ProgramMonitor* CS_ProgramMonitor::recordArgument(uint32_t flags, uint32_t module, const wchar_t* text) {
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    int rc = pool ? pool->getMonitor()->recordArgument(flags, module, text) : CS_MON_NO_POOL;
    if (rc != 0) {
        outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, rc,
                           L" occurred in CS_ProgramMonitor::recordArgument(string: %s)", text);
    }
    return this;
}

bool CS_ProgramMonitor::isEnabled(uint32_t flags, uint32_t module) {
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    // Without a pool nothing is enabled; the category is tested only once the severity has passed.
    return pool && pool->severityTest(flags) && pool->categoryTest(module);
}

bool CS_ProgramMonitor::setProcessInfo(uint32_t, const wchar_t*) { return true; }

int CS_ProgramMonitor::respondToSituationImpl() { return writeRecordToLog(false); }

int CS_ProgramMonitor::writeRecordToLog(bool sendFailed) {
    std::shared_ptr<CS_ThreadMonitorPool> pool = getPool();
    if (!pool) return CS_MON_NO_POOL;
    // The result is both written as a failure line and returned, so a caller need not report it
    // again.
    int rc = pool->getMonitor()->formatToLog(sendFailed);
    if (rc != 0) {
        outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, rc,
                           L" occurred in CS_ProgramMonitor::respondToSituation()");
    }
    return rc;
}

// --- component --------------------------------------------------------------

void CS_ProgramMonitor::stopBeingProcessMonitor() {
    // A monitor that does not hold the place must leave it alone, since the next step empties it
    // for whoever is there.
    if (getProcessMonitor().get() != this) return;
    CS_RCPtr<CS_ProgramMonitor*> previous = setProcessMonitor(nullptr);
    // The check above and the exchange take the lock separately, so another monitor may have moved
    // in between them. The exchange answers what it really removed; if that is not this monitor,
    // it is put back.
    if (previous.get() != this) {
        // Someone else took the place meanwhile.
        setProcessMonitor(previous.get());
        return;
    }
    // With the place empty the fallback answers; it becomes the default logger again.
    CS_RCPtr<CS_ProgramMonitor*> fallback = getProcessMonitor();
    // getProcessMonitor has just answered the fallback because the place was empty. Setting it
    // explicitly fills the place and also replaces the null default logger left by the exchange.
    setProcessMonitor(fallback.get());
}

bool CS_ProgramMonitor::releaseLocal(int32_t reason) {
    try {
        // Done before the base class releases the component, so that the process-wide place is
        // given up first.
        stopBeingProcessMonitor();
        // Holding itself as its own monitor would keep it alive for good.
        CS_RCPtr<CS_ProgramMonitor*> own = setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0);
        // The reference was taken out to see whose it is. Another monitor's is put back; one to
        // this object is dropped with the local pointer.
        if (own && own.get() != this) setProgramMonitor(own, 0);
    } catch (...) {
    }
    // Runs even if the steps above threw, so a failure there cannot hold up the release.
    return CS_Component::releaseLocal(reason);
}
