// zv-test: no-tsan
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedUILaunch.h"
#include "TempHome.h"
#include "XvfbDisplay.h"

namespace {

TEST(ClientProgram, StartsASessionWithTheLinksOptionsOnTheDummyDriver) {
    zvtest::TempHome home;
    zvtest::LaunchResult r = zvtest::launchClientInProcess(
        "dummy", {"zentrova", "-c", "talvora://?-h%20linked.example%20-p%20%22My%20App%22%20-plugin"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.sessions.size(), 1u);
    EXPECT_EQ(r.sessions[0],
              (std::vector<std::string>{"zentrova", "-c", "-h", "linked.example", "-p", "\"My App\""}));
}

std::string clientBinary() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return std::string();
    self[n] = 0;
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    return dir + "/../app/zentrova";
}

// The real program: it stays in its loop until SDL's quit event, which SDL
// makes of SIGTERM, and then ends with 0.
void runBinary(const char* driver) {
    std::string binary = clientBinary();
    ASSERT_EQ(access(binary.c_str(), X_OK), 0) << "build the zentrova target: " << binary;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", driver, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(binary.c_str(), "zentrova", "-h", "127.0.0.1", nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program left its loop by itself";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ClientProgram, BinaryRunsUntilQuitOnTheDummyDriver) {
    zvtest::TempHome home;
    runBinary("dummy");
}

TEST(ClientProgram, BinaryRunsUntilQuitUnderX) {
    zvtest::TempHome home;
    XvfbDisplay x;
    ASSERT_TRUE(x.start()) << x.error();
    runBinary("x11");
}

}  // namespace
