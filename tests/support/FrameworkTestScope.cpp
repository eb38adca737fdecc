/*
 * Prepares the framework for a test and collects what it logs. The constructor starts the
 * process-wide parts on first use, installs itself as the client log sink and clears the calling
 * thread's state. The log overloads then append to one list under a mutex, and log() without
 * arguments joins it.
 */
#include "FrameworkTestScope.h"

#include "CS_Channel.h"
#include "CS_ProgramMonitor.h"
#include "VeltraneException.h"

namespace zvtest {

namespace {

void startFrameworkOnce() {
    // The initialiser of a static local runs once even if several threads arrive together; later
    // scopes skip it.
    static bool started = [] {
        CS_ProgramMonitor::init(0xFFFF, 0xFFFFFFFF);
        CS_ProgramMonitor::setProcessMonitor(CS_ProgramMonitor::getProcessMonitor().get());
        CS_Channel::startup();
        return true;
    }();
    (void)started;
}

}  // namespace

FrameworkTestScope::FrameworkTestScope(uint32_t minimumId, uint32_t maximumId)
    : m_server(minimumId, maximumId), m_previousSink(veltrane::ClientLogSink::get()) {
    startFrameworkOnce();
    veltrane::ClientLogSink::install(this);
    // Detaching drops what an earlier test left in this thread's record.
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) monitor->threadDetach();
    clearLastError();
}

FrameworkTestScope::~FrameworkTestScope() {
    // Done while this object is still the sink, so that anything logged by the detach does not
    // reach the previous one.
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) monitor->threadDetach();
    veltrane::ClientLogSink::install(m_previousSink);
}

void FrameworkTestScope::report() {
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) {
        monitor->respondToSituation(true);
    }
}

std::wstring FrameworkTestScope::log() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::wstring all;
    // Lines are joined without a separator.
    for (const auto& line : m_lines) all += line;
    return all;
}

void FrameworkTestScope::clearLog() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.clear();
}

int FrameworkTestScope::lastError() { return veltrane::getLastErrorId(); }

void FrameworkTestScope::clearLastError() {
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->setLastError(0);
}

bool FrameworkTestScope::log(const wchar_t* text) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lines.emplace_back(text != nullptr ? text : L"");
    return true;
}

bool FrameworkTestScope::log(const char* text) {
    std::wstring wide;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9 becomes
    // the wide character 0xE9, not a negative value. A null text gives an empty line.
    for (const char* p = text; p != nullptr && *p != 0; ++p)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    // The wide overload takes the mutex, so it must not be held here.
    return log(wide.c_str());
}

bool FrameworkTestScope::logSendFailure(const wchar_t* text) {
    return log((std::wstring(L"Failed to send the following to the host for logging: ") +
                (text != nullptr ? text : L""))
                   .c_str());
}

}  // namespace zvtest
