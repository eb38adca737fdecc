/*
 * Ties a framework exception to the program monitor that holds its record, so that a catcher can
 * go on recording in the same place. The record() forms choose that monitor and check the severity
 * flags, but write no situation to the monitor themselves.
 */
#include "CS_Exception.h"

#include "Logger.h"

CS_Exception::CS_Exception(const CS_RCPtr<CS_ProgramMonitor>& monitor) : monitor_(monitor) {}

CS_Exception::CS_Exception(int id, const CS_RCPtr<CS_ProgramMonitor>& monitor)
    : veltrane::Exception(id, nullptr), monitor_(monitor) {}

CS_Exception::CS_Exception(int id, int32_t argument, const CS_RCPtr<CS_ProgramMonitor>& monitor)
    : veltrane::Exception(id, L"%d", argument), monitor_(monitor) {}

CS_Exception::CS_Exception(const CS_Exception& other)
    : veltrane::Exception(other), monitor_(other.monitor_) {}

CS_Exception& CS_Exception::operator=(const CS_Exception& other) {
    veltrane::Exception::operator=(other);
    monitor_ = other.monitor_;
    return *this;
}

CS_Exception::~CS_Exception() { monitor_ = nullptr; }

CS_RCPtr<CS_ProgramMonitor> CS_Exception::getMonitor() const {
    // Attached on first demand, which is why the member is mutable.
    if (!monitor_) monitor_ = CS_ProgramMonitor::getProcessMonitor();
    return monitor_;
}

void CS_Exception::noteSeverity(uint32_t flags) const {
    if ((flags & CS_FLAG_ERROR) == 0) {
        veltrane::addDebug(
            L"Failed to record exception with ID %d with severity %d. All exceptions are now recorded with a "
            L"severity of Error.",
            getId(), static_cast<int>(flags & 0xFFFFu));
    }
}

CS_RCPtr<CS_ProgramMonitor> CS_Exception::record(uint32_t flags, uint32_t) const {
    noteSeverity(flags);
    return getMonitor();
}

CS_RCPtr<CS_ProgramMonitor> CS_Exception::record(uint32_t flags, uint32_t module,
                                                 const CS_RCPtr<CS_ProgramMonitor>& monitor) const {
    // The given monitor wins without replacing the exception's own. The severity is noted inside
    // the branch because the fallback below notes it itself.
    if (monitor) {
        noteSeverity(flags);
        return monitor;
    }
    return record(flags, module);
}
