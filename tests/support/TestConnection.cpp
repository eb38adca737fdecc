/*
 * Lets a test set the state that a channel asks its connection for: mode, reader thread and host
 * address. The mode changes only while the timed mode lock is held, so after a successful lockMode
 * no other thread can change it until unlockMode.
 */
#include "TestConnection.h"

#include "CS_ProgramMonitor.h"

namespace zvtest {

TestConnection::TestConnection(const wchar_t* localClassName) : TestComponent(localClassName) {}

TestConnection::~TestConnection() = default;

bool TestConnection::switchMode(int32_t mode, uint32_t timeoutMs) {
    if (m_modeLock.lock(timeoutMs) != 0) return false;
    m_mode.store(mode);
    m_modeLock.unlock();
    return true;
}

void TestConnection::setHostAddress(const std::wstring& address) {
    std::lock_guard<std::mutex> guard(m_hostMutex);
    m_host = address;
}

int32_t TestConnection::modeLockLevels() const {
    // Only the owner gets a count; another thread sees 0 however deep the lock is held.
    return pthread_equal(m_modeLock.getOwner(), pthread_self()) ? m_modeLock.getRecursionCount() : 0;
}

int TestConnection::lockMode(int32_t& mode, uint32_t timeoutMs) {
    mode = 0;
    int result = m_modeLock.lock(timeoutMs);
    // On success the lock stays held and unlockMode must follow; on failure mode stays 0.
    if (result == 0) mode = m_mode.load();
    return result;
}

bool TestConnection::isReaderThread() {
    pthread_t reader = m_readerThread.load();
    return reader != 0 && pthread_equal(reader, pthread_self());
}

UTL_String TestConnection::getHostAddress() {
    std::lock_guard<std::mutex> guard(m_hostMutex);
    return UTL_String(m_host.c_str());
}

void TestConnection::recordMessage(int severity, uint32_t id, const wchar_t* format,
                                   veltrane::FormatArgs args) {
    if (CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor())
        monitor->recordMessage(severity, id, format, args);
}

}  // namespace zvtest
