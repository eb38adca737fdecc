/*
 * Gives framework exceptions their side effect: constructing one stores its id in the process
 * monitor and writes its text to the default logger. Both recorders swallow failures, so reporting
 * cannot disturb the throw in progress.
 */
#include "VeltraneException.h"

#include "CS_ProgramMonitor.h"
#include "FrameworkThreadReporter.h"
#include "Logger.h"

namespace veltrane {

namespace {
// Any program that can throw a framework exception links this file, so its
// threads learn to recognise one from the start.
[[maybe_unused]] const bool g_reporterInstalled = (FrameworkThreadReporter::install(), true);
}  // namespace

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return "veltrane::Exception"; }

void Exception::recordSituation(int id, const wchar_t* format, FormatArgs args) noexcept {
    try {
        // The id is stored before the logger is fetched, so it is kept even when logging fails.
        recordLastErrorId(id);
        CS_RCPtr<Logger> logger = getDefaultLogger();
        if (Logger* l = logger.get())
            l->recordMessage(Logger::kError, static_cast<uint32_t>(id), format, args);
    } catch (...) {
    }
}

void Exception::recordText(const wchar_t* format, FormatArgs args) noexcept {
    try {
        CS_RCPtr<Logger> logger = getDefaultLogger();
        if (Logger* l = logger.get()) l->recordMessage(Logger::kError, 0, format, args);
    } catch (...) {
    }
}

// Without a process monitor the id is dropped silently, and getLastErrorId then answers 0, the
// same as for no error.
void recordLastErrorId(int id) {
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    if (CS_ProgramMonitor* m = monitor.get()) m->setLastError(id);
}

int getLastErrorId() {
    CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
    CS_ProgramMonitor* m = monitor.get();
    return m != nullptr ? m->getLastError() : 0;
}

}  // namespace veltrane
