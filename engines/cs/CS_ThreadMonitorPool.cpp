/*
 * Gives each recording thread a monitor of its own and takes it back when the thread detaches.
 * Until initialize() has succeeded, getMonitor() answers the ghost monitor, which refuses records.
 * Monitors stay in the table until the pool is destroyed; a detached one keeps its last error for
 * the same thread, while another thread gets it cleared. One lock covers the table, but hasTable_
 * is a plain bool read outside it, so initialize() belongs before other threads use the pool.
 */
#include "CS_ThreadMonitorPool.h"

#include <pthread.h>

#include <new>
#include <string>

#include "CS_Situations.h"
#include "CS_ThreadMonitor.h"
#include "ClientLogSink.h"
#include "Synchronized.h"

using veltrane::FormatArgs;
using veltrane::WideFormat;

// The ghost is made up front, so a getMonitor() that runs out of memory still has something to
// return.
CS_ThreadMonitorPool::CS_ThreadMonitorPool() : ghost_(new CS_GhostMonitor) {}

CS_ThreadMonitorPool::~CS_ThreadMonitorPool() = default;

// The masks are set on each call, so a second call changes the filters and leaves the table alone.
// hasTable_ is set last: when an allocation throws, it stays false.
bool CS_ThreadMonitorPool::initialize(uint32_t severityMask, uint32_t categoryMask) {
    setSeverityMask(severityMask);
    setCategoryMask(categoryMask);
    if (hasTable_) return false;
    try {
        capacity_ = 10;
        table_.reserve(capacity_);
        lock_.reset(new Mutex);
        hasTable_ = true;
        return false;
    } catch (...) {
        outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, CS_MON_NOT_MADE,
                           L"CS_ThreadMonitorPool::initialize()");
        return true;
    }
}

CS_ThreadMonitor* CS_ThreadMonitorPool::getMonitor() {
    if (!hasTable_) {
        outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, CS_MON_NO_TABLE,
                           L" CS_ThreadMonitorPool::getMonitor()");
        return ghost_.get();
    }
    int failure = 0;
    {
        Synchronized guard(*lock_);
        try {
            for (auto& m : table_) {
                if (m->isOwnedByCaller()) return m.get();
            }
            for (auto& m : table_) {
                // The thread that had this id has ended without freeing its monitor.
                if (m->isHeldByEndedThreadWithCallersId()) {
                    m->attachReset(this);
                    return m.get();
                }
            }
            // Tried before the free monitors, since attachReset() would wipe the last error this
            // thread may still ask for.
            for (auto& m : table_) {
                if (m->wasLastOwnedByCaller()) {
                    m->reclaim();
                    return m.get();
                }
            }
            for (auto& m : table_) {
                if (m->isFree()) {
                    // Another thread's monitor starts clean: no last error of its previous thread.
                    m->attachReset(this);
                    return m.get();
                }
            }
            // The eleventh monitor finds 10 entries at capacity 10 and raises it to 20. Pointers
            // handed out earlier stay valid, as growth moves only the unique_ptrs.
            if (table_.size() >= capacity_) {
                capacity_ += 10;
                table_.reserve(capacity_);
            }
            table_.emplace_back(new CS_ThreadMonitor(this));
            table_.back()->attachReset(this);
            return table_.back().get();
        } catch (const std::bad_alloc&) {
            failure = CS_MON_NOT_MADE;
        } catch (...) {
            failure = CS_MON_EXCEPTION;
        }
    }
    // Written after the pool's lock is given up: the client log has a lock of its own.
    outputDebugMessage(CS_FLAGS_CAUGHT, CS_MODULE_MONITOR, failure, L" CS_ThreadMonitorPool::getMonitor()");
    return ghost_.get();
}

void CS_ThreadMonitorPool::onThreadDetach() {
    if (!hasTable_) {
        outputDebugMessage(CS_FLAG_ERROR, CS_MODULE_MONITOR, CS_MON_NO_TABLE,
                           L" CS_ThreadMonitorPool::onThreadDetach()");
        return;
    }
    Synchronized guard(*lock_);
    for (auto& m : table_) {
        if (m->isOwnedByCaller()) {
            m->detachReset();
            return;
        }
    }
}

size_t CS_ThreadMonitorPool::monitorCount() const {
    if (!hasTable_) return 0;
    Synchronized guard(*lock_);
    return table_.size();
}

void CS_ThreadMonitorPool::outputDebugMessageArgs(uint32_t flags, uint32_t module, int code,
                                                  const wchar_t* format, FormatArgs args) {
    if (!severityTest(flags) || !categoryTest(module)) return;
    try {
        std::wstring line = WideFormat::print(L"Error: %d ", code);
        WideFormat::append(line, format, args);
        line += L"\n";
        // The limit counts prefix and line end: with a one-digit code they take 10 characters,
        // leaving 1012 for the text. A longer line is dropped whole.
        if (line.size() > 1022) return;
        veltrane::ClientLogSink::write(line.c_str());
    } catch (...) {
        veltrane::ClientLogSink::write("Exception caught in CS_ThreadMonitorPool::outputDebugMessage");
    }
}

bool CS_ThreadMonitorPool::severityTest(uint32_t flags, uint32_t mask) {
    if (flags & CS_FLAG_DEBUG) {
        if ((mask & CS_FLAG_DEBUG) == 0) return false;
        // Debug alone passes; with another severity that one decides.
        if ((flags & 0xFFFFu & ~CS_FLAG_DEBUG) == 0) return true;
        flags &= ~CS_FLAG_DEBUG;
    }
    return (mask & flags) != 0;
}

bool CS_ThreadMonitorPool::categoryTest(uint32_t module, uint32_t mask) {
    // The top bit does not count, so module 0x80000000 fails even against a mask of all ones.
    return (module & mask & 0x7FFFFFFFu) != 0;
}
