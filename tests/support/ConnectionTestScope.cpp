/*
 * Brackets one test with component server startup and shutdown, and gives access to two separate
 * error records of the calling thread: the server's connection error and the framework's last
 * error id. The constructor clears both so that nothing from an earlier test shows through.
 */
#include "ConnectionTestScope.h"

#include "CS_ComponentServer.h"
#include "CS_ProgramMonitor.h"
#include "TimeScale.h"
#include "VeltraneException.h"

namespace zvtest {

ConnectionTestScope::ConnectionTestScope(double timeScale, uint32_t minimumId, uint32_t maximumId)
    : m_previousScale(veltrane::TimeScale::get()),
      m_started(CS_ComponentServer::startup(minimumId, maximumId)) {
    veltrane::TimeScale::set(timeScale);
    CS_ProgramMonitor::setProcessMonitor(CS_ProgramMonitor::getProcessMonitor().get());
    // The thread may still carry a record from earlier work; it is dropped before the last error
    // is zeroed.
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) {
        monitor->threadDetach();
        monitor->setLastError(0);
    }
    clearLastConnectionError();
}

ConnectionTestScope::~ConnectionTestScope() {
    // The thread's record is dropped while the server is still up. Shutdown follows only if this
    // scope's own startup() reported success, and the time scale is restored last.
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor()) monitor->threadDetach();
    if (m_started) CS_ComponentServer::shutdown();
    veltrane::TimeScale::set(m_previousScale);
}

std::wstring ConnectionTestScope::logText() const {
    std::wstring all;
    for (const std::wstring& line : logLines()) all += line;
    return all;
}

int ConnectionTestScope::lastConnectionError() {
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    return server != nullptr ? server->getLastError() : 0;
}

void ConnectionTestScope::clearLastConnectionError() {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) server->setLastError(0);
}

int ConnectionTestScope::lastError() { return veltrane::getLastErrorId(); }

void ConnectionTestScope::report() {
    if (CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->respondToSituation(true);
}

}  // namespace zvtest
