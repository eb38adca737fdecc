// zv-test: no-leak-check
// zv-test: no-tsan
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedUILaunch.h"
#include "TempHome.h"
#include "XvfbDisplay.h"

// SDL's X11 back end leaves its DBus connection and input-method allocations
// behind when it quits; the same paths run leak-checked on the dummy driver in
// ClientProgram_test.

namespace {

TEST(ClientProgramX11, StartsASessionWithTheLinksOptionsUnderX) {
    zvtest::TempHome home;
    XvfbDisplay x;
    ASSERT_TRUE(x.start()) << x.error();
    zvtest::LaunchResult r = zvtest::launchClientInProcess(
        "x11", {"zentrova", "-c", "talvora://?-h%20linked.example%20-p%20%22My%20App%22%20-plugin"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.sessions.size(), 1u);
    EXPECT_EQ(r.sessions[0],
              (std::vector<std::string>{"zentrova", "-c", "-h", "linked.example", "-p", "\"My App\""}));
}

}  // namespace
