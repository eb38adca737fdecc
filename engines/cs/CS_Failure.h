#pragma once

#include <cstdint>

#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"
#include "CS_Situations.h"

class CS_Channel;

// The catch-and-rethrow steps that the channel and request classes share: record
// a situation, take over a caught failure, add a "Stack Trace:" frame, throw the
// CS_Exception that carries the monitor on. Every step tolerates an empty
// monitor (before the monitor layer exists nothing is recorded).
namespace csfail {

constexpr uint32_t kFrameworkModule = CS_MODULE_FRAMEWORK;

// The process-wide monitor; may be empty.
inline CS_RCPtr<CS_ProgramMonitor*> processMonitor() { return CS_ProgramMonitor::getProcessMonitor(); }

// The channel's monitor (its root's, else the process-wide one).
CS_RCPtr<CS_ProgramMonitor*> monitorOf(const CS_RCPtr<CS_Channel*>& channel);

// Records a situation with its arguments in the calling thread's record.
template <class... A>
void situation(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t flags, int id, const wchar_t* format,
               const A&... a) {
    if (CS_ProgramMonitor* m = monitor.get())
        m->respondToSituation(flags, kFrameworkModule, id, format, a...);
}

// Records a formatted text (a frame) as situation 3020.
template <class... A>
void frame(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t flags, const wchar_t* format,
           const A&... a) {
    if (CS_ProgramMonitor* m = monitor.get()) m->message(flags, kFrameworkModule, format, a...);
}

// Inside a catch block: the monitor that carries the caught failure from now on.
// A CS_Exception keeps its record; anything else becomes situation 3012 with
// otherFlags.
CS_RCPtr<CS_ProgramMonitor*> caught(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t otherFlags);

// The same for a failure while reading input: a runtime exception of the stream
// below becomes situation 11114 with its message, so the failure keeps saying
// that the input broke.
CS_RCPtr<CS_ProgramMonitor*> caughtInput(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t otherFlags);

// Reports the thread's record and frees it.
void report(const CS_RCPtr<CS_ProgramMonitor*>& monitor);
// Frees the thread's record.
void threadDetach(const CS_RCPtr<CS_ProgramMonitor*>& monitor);
// The calling thread's last error id, 0 when none.
int lastErrorId(const CS_RCPtr<CS_ProgramMonitor*>& monitor);

// Throws the situation id (recorded as it is made).
[[noreturn]] void raise(int id, const CS_RCPtr<CS_ProgramMonitor*>& monitor);
// Throws the failure that the monitor already carries.
[[noreturn]] void rethrow(const CS_RCPtr<CS_ProgramMonitor*>& monitor);

}  // namespace csfail
