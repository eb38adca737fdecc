/*
 * Exercises the process-wide monitor layer: its pool and severity mask, the situations a monitor
 * records, and the lines that reach the log. The logging functions and reportSituation() write
 * their lines at once, while respondToSituation() with a situation id records first and leaves the
 * writing to a later call. The last test runs without the fixture because it sets up and shuts
 * down the layer itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "CS_ThreadMonitor.h"
#include "CS_ThreadMonitorPool.h"
#include "CapturingLogSink.h"
#include "ProcessMonitorScope.h"

using Lines = std::vector<std::wstring>;

namespace {

class ProgramMonitorTest : public ::testing::Test {
protected:
    CS_ProgramMonitor* monitor() { return monitors.monitor(); }
    // Declared before the monitors, so it is destroyed after them and the capture covers their
    // whole life.
    zvtest::CapturingLogSink::Scope log;
    zvtest::ProcessMonitorScope monitors;
};

TEST_F(ProgramMonitorTest, TheLayerExistsOnceAndFollowsTheProcessMonitor) {
    EXPECT_TRUE(CS_ProgramMonitor::init(0x2, 0x1));  // exists already: masks unchanged
    EXPECT_EQ(CS_ProgramMonitor::getPool()->getSeverityMask(), 0xFFFFu);
    EXPECT_TRUE(CS_ProgramMonitor::setSeverityMask(0x3F));
    EXPECT_EQ(CS_ProgramMonitor::getPool()->getSeverityMask(), 0x3Fu);

    CS_RCPtr<CS_ProgramMonitor> other(new CS_ProgramMonitor);
    // The replaced monitor comes back as a counted pointer, which keeps it alive until it is put
    // back below. The default logger follows the switch.
    CS_RCPtr<CS_ProgramMonitor> previous = CS_ProgramMonitor::setProcessMonitor(other.get());
    EXPECT_EQ(previous.get(), monitor());
    EXPECT_EQ(CS_ProgramMonitor::getProcessMonitor().get(), other.get());
    EXPECT_EQ(veltrane::getDefaultLogger().get(), other.get());
    CS_ProgramMonitor::setProcessMonitor(previous.get());
}

TEST_F(ProgramMonitorTest, MessagesLoggedThroughTheMonitorBecomeSituations) {
    veltrane::logError(L"Caught exception while executing thread %d.", 5);
    // The number becomes the situation id; calls without one are logged as 3020.
    veltrane::logError(11113, L"%d %hs", 3, "id");
    veltrane::logTrace(L"filtered by the category mask? no: module 0x%x", 0x80000080u);
    EXPECT_EQ(
        log.sink().lines(),
        (Lines{L"Situation 3020 occurred in Module 0x80000080, Caught exception while executing thread 5.\n",
               L"Situation 11113 occurred in Module 0x80000080, 3, id\n",
               L"Situation 3020 occurred in Module 0x80000080, filtered by the category mask? no: module "
               L"0x80000080\n"}));
    // The trace logged after the error does not replace the last error.
    EXPECT_EQ(monitor()->getLastError(), 11113);
}

TEST_F(ProgramMonitorTest, ReportKeepsTheRecordOnlyWhenAsked) {
    // KEEP writes the line and leaves the record in place, which is why situation 11 appears again
    // in the next report.
    monitor()->reportSituation(CS_FLAG_WARNING | CS_FLAG_KEEP, CS_MODULE_FRAMEWORK, 11, L"%d", 1);
    EXPECT_EQ(log.sink().lines(), Lines{L"Situation 11 occurred in Module 0x80000080, 1\n"});
    // CONTINUE adds to the kept record, so 11 and 12 are written together; without KEEP the record
    // is then dropped.
    monitor()->reportSituation(CS_FLAG_WARNING | CS_FLAG_CONTINUE, CS_MODULE_FRAMEWORK, 12, nullptr);
    EXPECT_EQ(log.sink().lines(), (Lines{L"Situation 11 occurred in Module 0x80000080, 1\n",
                                         L"Situation 11 occurred in Module 0x80000080, 1\n",
                                         L"Situation 12 occurred in Module 0x80000080\n"}));
    log.sink().clear();
    monitor()->respondToSituation(true);  // nothing left
    EXPECT_TRUE(log.sink().lines().empty());
}

TEST_F(ProgramMonitorTest, RecordingFailuresWriteTheMonitorsOwnLine) {
    // A text of 1024 characters does not fit and gives error 29, whose line names the format and
    // not the text. The null format after it adds no line.
    monitor()->message(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, L"%s", std::wstring(1024, L'x'));
    monitor()->message(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, nullptr);
    monitor()->respondToSituation(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, 9, L"%x", 1u);
    monitor()->threadDetach();
    // After threadDetach() the argument is refused with error 41, and the line shows its type and
    // value.
    monitor()->recordArgument(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, int32_t{-4});
    EXPECT_EQ(log.sink().lines(),
              (Lines{L"Error: 29  occurred in CS_ProgramMonitor::respondToSituation(Flags: 4, Module: "
                     L"0x80000080, Situation: 3020, Format: %s)\n",
                     L"Error: 39  occurred in CS_ProgramMonitor::respondToSituation(Flags: 4, Module: "
                     L"0x80000080, Situation: 9, Format: %x)\n",
                     L"Error: 41  occurred in CS_ProgramMonitor::recordArgument(int32: -4)\n"}));
}

TEST_F(ProgramMonitorTest, SeverityMaskFiltersButTheHeaderAndLastErrorStay) {
    CS_ProgramMonitor::setSeverityMask(0x2);
    EXPECT_FALSE(monitor()->isEnabled(CS_FLAG_DEBUG, CS_MODULE_FRAMEWORK));
    // The flags share bit 0x2 with the mask, and the higher bits do not matter. The next check
    // keeps the flags but drops the module's 0x80 bit, which turns the answer to false.
    EXPECT_TRUE(monitor()->isEnabled(0x60000002u, CS_MODULE_FRAMEWORK));
    EXPECT_FALSE(monitor()->isEnabled(0x60000002u, 0x80000000u));
    // The mask filters this one out, yet its id is still kept as the current situation.
    monitor()->respondToSituation(CS_FLAG_DEBUG, 0x1234, 77, L"%d", 1);
    EXPECT_EQ(monitor()->getSituationId(), 77);
    monitor()->respondToSituation(0x60000002u, CS_MODULE_FRAMEWORK, 78);
    EXPECT_EQ(monitor()->getLastError(), 78);
    monitor()->setLastError(0);
    EXPECT_EQ(monitor()->getLastError(), 0);
    EXPECT_TRUE(monitor()->setProcessInfo(0, L"client"));
}

TEST(ProgramMonitorLayer, ShutdownEmptiesTheLayer) {
    ASSERT_TRUE(CS_ProgramMonitor::init(0xFFFF, 0xFFFFFFFFu));
    EXPECT_TRUE(CS_ProgramMonitor::getProcessMonitor());
    CS_ProgramMonitor::shutdown();
    EXPECT_FALSE(CS_ProgramMonitor::getProcessMonitor());
    EXPECT_FALSE(CS_ProgramMonitor::getPool());
    EXPECT_FALSE(CS_ProgramMonitor::setSeverityMask(1));
    CS_RCPtr<CS_ProgramMonitor> m(new CS_ProgramMonitor);
    // Without a pool nothing can be recorded: the call returns its own code and the last error
    // stays 0.
    EXPECT_EQ(m->respondToSituation(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, 1, nullptr, veltrane::FormatArgs()),
              CS_MON_NO_POOL);
    EXPECT_EQ(m->getLastError(), 0);
}

}  // namespace
