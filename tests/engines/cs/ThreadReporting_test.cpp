/*
 * Runs small threads whose bodies throw or stop in different ways and checks the exit code and log
 * lines that result. One test walks a table: it starts a thread per row, waits for it, then
 * compares the captured log with the row's text once the real handle is filled in. The other runs
 * the body on the calling thread and asks the process monitor for the last error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "CS_Exception.h"
#include "CS_RCPtr.h"
#include "CS_Situations.h"
#include "CapturingLogSink.h"
#include "ProcessMonitorScope.h"
#include "RCThread.h"
#include "VeltraneException.h"

using Lines = std::vector<std::wstring>;

namespace {

class FailingThread : public veltrane::RCThread {
public:
    explicit FailingThread(int mode) : mode_(mode) {}
    uint32_t run(bool&) override {
        switch (mode_) {
            case 0:
                throw veltrane::Exception(CS_ERR_QUIET_TERMINATION, nullptr);
            case 1:
                throw CS_Exception(42, nullptr);
            case 2:
                // The table expects 77 as the exit code although run returns 0, so the recorded
                // error id takes precedence here.
                veltrane::recordLastErrorId(77);
                requestStop();
                return 0;
            default:
                // An int belongs to no exception class, so it can only be caught by a handler that
                // accepts anything.
                throw 1;
        }
    }

private:
    int mode_;
};

class ThreadReportingTest : public ::testing::Test {
protected:
    // Declared before the monitors, so the capture is in place while they are built and outlasts
    // their destruction.
    zvtest::CapturingLogSink::Scope log;
    zvtest::ProcessMonitorScope monitors;
};

TEST_F(ThreadReportingTest, ThreadBodiesReportThroughTheFramework) {
    struct Case {
        const char* name;
        int mode;
        uint32_t exitCode;
        Lines lines;  // "#" stands for the thread's handle
    } cases[] = {
        {"quiet termination", 0, CS_ERR_QUIET_TERMINATION, {}},
        // The error line itself is the thread's last error then.
        {"framework exception",
         1,
         CS_ERR_MESSAGE,
         {L"Situation 42 occurred in Module 0x80000080\n",
          L"Situation 3020 occurred in Module 0x80000080, Caught Exception while executing thread #.\n"}},
        {"last error as exit code", 2, 77, {}},
        {"other exception",
         3,
         CS_ERR_MESSAGE,
         {L"Situation 3020 occurred in Module 0x80000080, Caught exception while executing thread #.\n"}},
    };
    for (const Case& c : cases) {
        // The rows share one sink; without this, lines of an earlier row would be compared too.
        log.sink().clear();
        CS_RCPtr<FailingThread> t(new FailingThread(c.mode));
        t->start();
        // Asserted, since the exit code and the log are only settled once the thread has stopped.
        ASSERT_EQ(t->waitForStop(10000), 0) << c.name;
        EXPECT_EQ(t->getExitCode(), c.exitCode) << c.name;
        Lines expected;
        for (std::wstring line : c.lines) {
            // The handle is not known when the table is written. A row without the mark is
            // compared as it stands.
            size_t at = line.find(L'#');
            if (at != std::wstring::npos)
                line.replace(at, 1, std::to_wstring(static_cast<int>(t->getHandle())));
            expected.push_back(line);
        }
        EXPECT_EQ(log.sink().lines(), expected) << c.name;
    }
}

TEST_F(ThreadReportingTest, QuietTerminationFreesTheThreadsRecord) {
    CS_RCPtr<FailingThread> t(new FailingThread(0));
    EXPECT_EQ(t->runInCurrentThread(veltrane::RCThread::kInfinite), 3u);
    // The record went with the detach; only the last error is left.
    monitors.monitor()->flush();
    EXPECT_TRUE(log.sink().lines().empty());
    EXPECT_EQ(monitors.monitor()->getLastError(), CS_ERR_QUIET_TERMINATION);
}

}  // namespace
