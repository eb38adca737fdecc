#pragma once

// Header-only: the framework's monitor layer for one test, as the session sets
// it up: the process-wide monitor is also the default logger.

#include "CS_ProgramMonitor.h"
#include "Logger.h"

namespace zvtest {

class ProcessMonitorScope {
public:
    explicit ProcessMonitorScope(uint32_t severityMask = 0xFFFF, uint32_t categoryMask = 0xFFFFFFFFu) {
        CS_ProgramMonitor::init(severityMask, categoryMask);
        monitor_ = CS_ProgramMonitor::getProcessMonitor();
        CS_ProgramMonitor::setProcessMonitor(monitor_.get());
    }
    ~ProcessMonitorScope() {
        if (monitor_) monitor_->threadDetach();
        veltrane::clearDefaultLoggers();
        monitor_ = nullptr;
        CS_ProgramMonitor::shutdown();
    }
    ProcessMonitorScope(const ProcessMonitorScope&) = delete;
    ProcessMonitorScope& operator=(const ProcessMonitorScope&) = delete;

    CS_ProgramMonitor* monitor() { return monitor_.get(); }

private:
    CS_RCPtr<CS_ProgramMonitor> monitor_;
};

}  // namespace zvtest
