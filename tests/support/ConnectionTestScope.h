#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CapturingLogSink.h"

namespace zvtest {

// What a test of real connections needs around it: the whole framework started
// through the component server (the connection layer included), the process
// monitor as the default logger so every situation lands in the calling
// thread's record, a capture of the client log, and the system's built-in
// waits scaled by timeScale. One per test.
class ConnectionTestScope {
public:
    // The component id range (0, 0: the default one) also bounds the connection ids.
    explicit ConnectionTestScope(double timeScale = 0.01, uint32_t minimumId = 0, uint32_t maximumId = 0);
    ~ConnectionTestScope();
    ConnectionTestScope(const ConnectionTestScope&) = delete;
    ConnectionTestScope& operator=(const ConnectionTestScope&) = delete;

    // The client log so far, one entry per line written.
    std::vector<std::wstring> logLines() const { return m_log.sink().lines(); }
    std::wstring logText() const;
    bool logContains(const std::wstring& text) const { return logText().find(text) != std::wstring::npos; }
    void clearLog() { m_log.sink().clear(); }

    // The calling thread's last connection error in the component server.
    static int lastConnectionError();
    static void clearLastConnectionError();
    // The calling thread's last situation error (the program monitor's).
    static int lastError();
    // Reports the calling thread's record into the captured log and frees it.
    static void report();

private:
    mutable CapturingLogSink::Scope m_log;
    double m_previousScale;
    bool m_started;
};

}  // namespace zvtest
