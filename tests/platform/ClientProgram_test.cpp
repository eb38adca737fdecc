// zv-test: no-tsan
#include "ClientProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadRequests.h"
#include "TempHome.h"
#include "XvfbDisplay.h"
#include "ZV_ApplicationDelegate.h"

namespace {

using Args = std::vector<std::string>;

// Ends the loop as the session thread will: by posting SDL's quit event.
struct QuittingStarter : SessionThreadStarter {
    std::vector<Args> starts;
    void startSessionThread(int argc, char** argv) override {
        Args a;
        for (int i = 0; i < argc; ++i) a.emplace_back(argv[i]);
        starts.push_back(a);
        postQuitRequest();
    }
};

// The program as main runs it, in this process, so the session-thread
// handler can be watched.
void runInProcess(const char* driver) {
    setenv("SDL_VIDEODRIVER", driver, 1);
    QuittingStarter starter;
    MainLoop::setSessionThreadStarter(&starter);
    const char* argv[] = {"zentrova", "-c", "talvora://?-h%20linked.example%20-p%20%22My%20App%22%20-plugin", nullptr};
    EXPECT_EQ(ClientProgram::run(3, const_cast<char**>(argv)), 0);
    MainLoop::setSessionThreadStarter(nullptr);
    ZV_ApplicationDelegate::discard();
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0], (Args{"zentrova", "-c", "-h", "linked.example", "-p", "\"My App\""}));
}

TEST(ClientProgram, StartsASessionWithTheLinksOptionsOnTheDummyDriver) {
    zvtest::TempHome home;
    runInProcess("dummy");
}

TEST(ClientProgram, StartsASessionWithTheLinksOptionsUnderX) {
    zvtest::TempHome home;
    XvfbDisplay x;
    ASSERT_TRUE(x.start()) << x.error();
    runInProcess("x11");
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
