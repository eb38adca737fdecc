/*
 * Checks that text given to the process monitor is recorded as situation 3020 and, when short
 * enough, reaches the log as one prefixed line. reportText() only records;
 * respondToSituation(true) then writes the record to the captured log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "CapturingLogSink.h"
#include "ProcessMonitorScope.h"

namespace {

using Lines = std::vector<std::wstring>;

const std::wstring kPrefix = L"Situation 3020 occurred in Module 0x80000080, ";

struct TextCase {
    const char* name;
    std::wstring text;
    std::wstring line;  // the reported line's text; empty: too long for a report line
};

// A text longer than a message holds is cut and recorded, not lost; the text
// is data, never a format.
TEST(ReportText, RecordsTheTextAsSituation3020) {
    const TextCase cases[] = {
        {"short", L"Session 5 closed.", L"Session 5 closed."},
        {"percent signs stay text", L"100% %s %d", L"100% %s %d"},
        {"longest line", std::wstring(900, L'a'), std::wstring(900, L'a')},
        {"exactly the limit", std::wstring(1024, L'a'), L""},
        {"longer", std::wstring(5000, L'b'), L""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh scopes for each case keep one case's record and lines out of the next.
        zvtest::CapturingLogSink::Scope log;
        zvtest::ProcessMonitorScope monitors;
        monitors.monitor()->reportText(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, L"%ls", c.text.c_str());
        EXPECT_EQ(monitors.monitor()->getSituationId(), 3020);
        // The texts of 1024 and 5000 characters are checked by situation id alone; those up to 900
        // must also come out unchanged.
        if (!c.line.empty()) {
            monitors.monitor()->respondToSituation(true);
            EXPECT_EQ(log.sink().lines(), Lines{kPrefix + c.line + L"\n"});
        }
    }
}

TEST(ReportText, FormatsItsArgumentsAndIgnoresANullFormat) {
    zvtest::CapturingLogSink::Scope log;
    zvtest::ProcessMonitorScope monitors;
    // A null format records nothing, so the response that follows has no line to write.
    monitors.monitor()->reportText(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, nullptr);
    monitors.monitor()->respondToSituation(true);
    EXPECT_TRUE(log.sink().lines().empty());
    // %hs takes a narrow string inside the wide format.
    monitors.monitor()->reportText(CS_FLAG_WARNING, CS_MODULE_FRAMEWORK, L"host %hs port %d", "h", 491);
    monitors.monitor()->respondToSituation(true);
    EXPECT_EQ(log.sink().lines(), Lines{kPrefix + L"host h port 491\n"});
}

}  // namespace
