#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "CS_ChannelConnection.h"
#include "TestComponent.h"
#include "TimedMutex.h"

namespace zvtest {

// A connection component for channel tests: the root of a test component tree
// with the closed flag, the mode and its lock, and the reader thread that a
// connection channel asks its connection for. Messages logged on it become
// situations of the program monitor, as a component's do.
class TestConnection : public TestComponent, public CS_ChannelConnection {
public:
    explicit TestConnection(const wchar_t* localClassName = L"Test::Connection");
    ~TestConnection() override;

    void setClosed(bool closed) { m_closed.store(closed); }
    // Switches the mode under the mode lock, as the reader thread does when it
    // starts and when it ends; false when the lock was not had in time.
    bool switchMode(int32_t mode, uint32_t timeoutMs);
    // The thread that counts as the connection's reader thread; 0 for none.
    void setReaderThread(pthread_t thread) { m_readerThread.store(thread); }
    void setHostAddress(const std::wstring& address);
    // The levels of the mode lock that the calling thread holds.
    int32_t modeLockLevels() const;

    // --- CS_ChannelConnection -------------------------------------------------
    bool isClosed() override { return m_closed.load(); }
    int32_t getMode() override { return m_mode.load(); }
    int lockMode(int32_t& mode, uint32_t timeoutMs) override;
    void unlockMode() override { m_modeLock.unlock(); }
    bool isReaderThread() override;
    UTL_String getHostAddress() override;

    void recordMessage(int severity, uint32_t id, const wchar_t* format, veltrane::FormatArgs args) override;

private:
    std::atomic<bool> m_closed{false};
    std::atomic<int32_t> m_mode{kHalfDuplex};
    TimedMutex m_modeLock;
    std::atomic<pthread_t> m_readerThread{0};
    mutable std::mutex m_hostMutex;
    std::wstring m_host = L"127.0.0.1";
};

}  // namespace zvtest
