/*
 * Turns failures into records on a program monitor and into exceptions that carry the monitor on.
 * A catch block gets the carrying monitor from caught() or caughtInput(), may add frames to it,
 * and then finishes with report() or passes the failure on with rethrow().
 */
#include "CS_Failure.h"

#include "CS_Channel.h"
#include "Throwable.h"

namespace csfail {

CS_RCPtr<CS_ProgramMonitor*> monitorOf(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_Channel*> held = channel;
    if (held) return held->getProgramMonitor();
    return processMonitor();
}

CS_RCPtr<CS_ProgramMonitor*> caught(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t otherFlags) {
    try {
        // Throws the current exception again to sort it by type. Outside a catch block there is
        // none, and the program would terminate.
        throw;
    } catch (const CS_Exception& e) {
        return e.record(CS_FLAGS_CAUGHT, kFrameworkModule, monitor);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> carrier = monitor ? monitor : processMonitor();
        if (CS_ProgramMonitor* m = carrier.get())
            m->respondToSituation(otherFlags, kFrameworkModule, CS_ERR_UNKNOWN_EXCEPTION);
        return carrier;
    }
}

CS_RCPtr<CS_ProgramMonitor*> caughtInput(const CS_RCPtr<CS_ProgramMonitor*>& monitor, uint32_t otherFlags) {
    try {
        throw;
    } catch (const Throwable& e) {
        CS_RCPtr<CS_ProgramMonitor*> carrier = monitor ? monitor : processMonitor();
        situation(carrier, 0x4000000A, 11114, L"%hs", e.getMessage() != nullptr ? e.getMessage() : "");
        return carrier;
    } catch (...) {
        // The handler is still active here, so caught() sees the same exception when it throws
        // again.
        return caught(monitor, otherFlags);
    }
}

void report(const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    if (CS_ProgramMonitor* m = monitor.get()) m->respondToSituation(true);
}

void threadDetach(const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    if (CS_ProgramMonitor* m = monitor.get()) m->threadDetach();
}

int lastErrorId(const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    if (CS_ProgramMonitor* m = monitor.get()) return m->getLastError();
    return veltrane::getLastErrorId();
}

void raise(int id, const CS_RCPtr<CS_ProgramMonitor*>& monitor) { throw CS_Exception(id, monitor); }

// Uses the constructor without an id, so no new situation is added to the one already carried.
void rethrow(const CS_RCPtr<CS_ProgramMonitor*>& monitor) { throw CS_Exception(monitor); }

}  // namespace csfail
