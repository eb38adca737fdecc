#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ClientLogSink.h"
#include "TestServerServices.h"

namespace zvtest {

// What a framework test needs around it. Once per process: the monitor layer
// (masks 0xFFFF and 0xFFFFFFFF) with the monitor as the default logger, so that
// every exception's situation lands in the thread's record, and the channel
// slot table. Per scope: stand-in component server services, a fresh record
// and last error for the calling thread, and a capture of the client log, where
// reported records are written as text.
class FrameworkTestScope : public veltrane::ClientLogSink {
public:
    explicit FrameworkTestScope(uint32_t minimumId = 0x10000001u, uint32_t maximumId = 0x20000000u);
    ~FrameworkTestScope() override;
    FrameworkTestScope(const FrameworkTestScope&) = delete;
    FrameworkTestScope& operator=(const FrameworkTestScope&) = delete;

    TestServerServices& server() { return m_server; }

    // Reports the calling thread's record (to the captured log) and frees it.
    void report();
    // The captured lines, joined.
    std::wstring log() const;
    bool logContains(const std::wstring& text) const { return log().find(text) != std::wstring::npos; }
    void clearLog();
    // The calling thread's last error; 0 when none.
    static int lastError();
    static void clearLastError();

    bool log(const wchar_t* text) override;
    bool log(const char* text) override;
    bool logSendFailure(const wchar_t* text) override;

private:
    TestServerServices m_server;
    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_lines;
    veltrane::ClientLogSink* m_previousSink;
};

}  // namespace zvtest
