/*
 * Checks how an exception records its situation with the program monitor, which last error id it
 * leaves for the thread, and which lines reach the client log. Constructing an exception writes
 * the record, and flushing the monitor turns that record into log lines. The tests on the fixture
 * compare those lines exactly, so each comparison needs a cleared sink and a record that holds
 * nothing from an earlier case. One more test runs without the fixture, to see what an exception
 * still does when no monitor scope stands.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CS_Exception.h"
#include "CS_Situations.h"
#include "CapturingLogSink.h"
#include "ProcessMonitorScope.h"
#include "VeltraneException.h"

using Lines = std::vector<std::wstring>;

namespace {

class ExceptionTest : public ::testing::Test {
protected:
    // Reports the thread's record to the client log and frees it.
    Lines report() {
        // Lines captured before the flush are dropped, so the answer holds just what this flush
        // wrote.
        log.sink().clear();
        monitors.monitor()->flush();
        return log.sink().lines();
    }

    // Declared before monitors, so it is built first and destroyed last: the sink still stands
    // while the monitor scope is torn down.
    zvtest::CapturingLogSink::Scope log;
    zvtest::ProcessMonitorScope monitors;
};

TEST_F(ExceptionTest, ConstructorsRecordTheSituationAndTheLastError) {
    struct Case {
        const char* name;
        std::function<veltrane::Exception()> make;
        // Can differ from lastError: an exception made from text alone keeps id 0, while the last
        // error becomes CS_ERR_MESSAGE and the log shows 3020.
        int id;
        int lastError;  // after the exception was made; -1 leaves 99
        Lines lines;
    } cases[] = {
        {"nothing", [] { return veltrane::Exception(); }, 0, 99, {}},
        {"null format alone",
         [] { return veltrane::Exception(static_cast<const wchar_t*>(nullptr)); },
         0,
         99,
         {}},
        {"id and no format",
         [] { return veltrane::Exception(7, nullptr); },
         7,
         7,
         {L"Situation 7 occurred in Module 0x80000080\n"}},
        {"id and arguments",
         [] { return veltrane::Exception(11045, L"class %ls, %d", L"A::B", 3); },
         11045,
         11045,
         {L"Situation 11045 occurred in Module 0x80000080, A::B, 3\n"}},
        {"text only",
         [] { return veltrane::Exception(L"CreateThread failed with error %d", 11); },
         0,
         CS_ERR_MESSAGE,
         {L"Situation 3020 occurred in Module 0x80000080, CreateThread failed with error 11\n"}},
        {"CS_Exception from a monitor",
         [] { return CS_Exception(CS_RCPtr<CS_ProgramMonitor>()); },
         0,
         99,
         {}},
        {"CS_Exception with an id",
         [] { return CS_Exception(3014, nullptr); },
         3014,
         3014,
         {L"Situation 3014 occurred in Module 0x80000080\n"}},
        {"CS_Exception with an argument",
         [] { return CS_Exception(11188, -5, nullptr); },
         11188,
         11188,
         {L"Situation 11188 occurred in Module 0x80000080, -5\n"}},
    };
    for (const Case& c : cases) {
        // 99 is a marker that no constructor in the table sets, so a case that expects 99 shows
        // that the last error was left alone.
        veltrane::recordLastErrorId(99);
        // Each case comes back by value as a veltrane::Exception, the CS_Exception ones included.
        // The exact comparison of lines below also shows that passing it on does not record the
        // situation a second time.
        veltrane::Exception e = c.make();
        EXPECT_EQ(e.getId(), c.id) << c.name;
        EXPECT_STREQ(e.what(), "veltrane::Exception") << c.name;
        EXPECT_EQ(veltrane::getLastErrorId(), c.lastError) << c.name;
        EXPECT_EQ(report(), c.lines) << c.name;
    }
}

TEST_F(ExceptionTest, MonitorOfAnExceptionWithoutOneIsTheProcessMonitor) {
    CS_Exception e(CS_RCPtr<CS_ProgramMonitor>{});
    EXPECT_EQ(e.getMonitor().get(), CS_ProgramMonitor::getProcessMonitor().get());
    CS_Exception copy(e);
    EXPECT_EQ(copy.getMonitor().get(), e.getMonitor().get());
    EXPECT_STREQ(copy.what(), "veltrane::Exception");
    EXPECT_TRUE(report().empty());
}

TEST_F(ExceptionTest, RecordWithoutTheErrorBitAddsOneDebugLine) {
    // A second monitor, so that the carrier check can tell whether record answers the one passed
    // in or falls back to the process monitor.
    CS_RCPtr<CS_ProgramMonitor> other(new CS_ProgramMonitor);
    struct Case {
        const char* name;
        // The bit that decides is 2: 0x4000000A has it and 8 (binary 1000) does not, so only the
        // cases with 8 get the extra debug line.
        uint32_t flags;
        bool withMonitor;
        bool debugLine;
    } cases[] = {
        {"flags 10", CS_FLAGS_CAUGHT, false, false},
        {"flags 0x4000000A with a monitor", 0x4000000Au, true, false},
        {"flags 8", 8, false, true},
        {"flags 8 with a monitor", 8, true, true},
    };
    for (const Case& c : cases) {
        // Empties the record first, so that the comparison at the end sees this exception's lines
        // alone.
        report();
        CS_Exception e(5, nullptr);
        CS_RCPtr<CS_ProgramMonitor> carrier = c.withMonitor ? e.record(c.flags, CS_MODULE_FRAMEWORK, other)
                                                            : e.record(c.flags, CS_MODULE_FRAMEWORK);
        EXPECT_EQ(carrier.get(), c.withMonitor ? other.get() : monitors.monitor()) << c.name;
        Lines expected = {L"Situation 5 occurred in Module 0x80000080\n"};
        if (c.debugLine) {
            expected.push_back(
                L"Situation 3020 occurred in Module 0x80000080, Failed to record exception with ID 5 with "
                L"severity 8. "
                L"All exceptions are now recorded with a severity of Error.\n");
        }
        EXPECT_EQ(report(), expected) << c.name;
    }
}

// The framework's way through a failing call: the thrower records the situation,
// each method adds its frame, the top reports the whole chain once.
TEST_F(ExceptionTest, FramesFollowTheSituationAndTheTopReportsOnce) {
    auto inner = [] { throw CS_Exception(CS_ERR_FACTORY_CLASS_NOT_FOUND, nullptr); };
    auto outer = [&](int id) {
        // Declared outside the try, so that the second throw happens after the handler has ended.
        // The first exception is gone by then, and the monitor carries its record on.
        CS_RCPtr<CS_ProgramMonitor> error;
        try {
            inner();
        } catch (const CS_Exception& e) {
            EXPECT_EQ(veltrane::getLastErrorId(), CS_ERR_FACTORY_CLASS_NOT_FOUND);
            error = e.record(CS_FLAGS_CAUGHT, CS_MODULE_FRAMEWORK, monitors.monitor());
        }
        // Set only when the call below failed. The frame is added after the situation, which gives
        // the order of lines checked at the end.
        if (error) {
            error->message(CS_FLAGS_CAUGHT, CS_MODULE_FRAMEWORK,
                           L"Stack Trace: CS_ClassFactory::newInstance(id = %d)", id);
            throw CS_Exception(error);
        }
    };
    try {
        outer(42);
        FAIL() << "nothing thrown";
    } catch (const CS_Exception& e) {
        // The exception thrown second was made from a monitor alone, so its own id is 0; the
        // situation that started it, 11045, is found in the record.
        EXPECT_EQ(e.getId(), 0);
        e.getMonitor()->respondToSituation(true);
    }
    EXPECT_EQ(log.sink().lines(), (Lines{L"Situation 11045 occurred in Module 0x80000080\n",
                                         L"Situation 3020 occurred in Module 0x80000080, Stack Trace: "
                                         L"CS_ClassFactory::newInstance(id = 42)\n"}));
    // respondToSituation has already reported the chain and emptied the record. A line here would
    // mean that it is logged twice.
    EXPECT_TRUE(report().empty());
}

// No fixture, so the exception has no monitor scope to write to. Its id stays in the object, but
// the last error reads 0 instead of following it.
TEST(ExceptionWithoutMonitor, IdIsKeptButNothingIsRecorded) {
    veltrane::Exception e(11376, L"%d", 1);
    EXPECT_EQ(e.getId(), 11376);
    EXPECT_EQ(veltrane::getLastErrorId(), 0);
}

}  // namespace
