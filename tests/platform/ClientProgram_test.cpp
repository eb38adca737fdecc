// zv-test: no-tsan
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
    // A host that takes the connection and never answers the hello keeps the
    // session waiting, without error boxes that would hold the main thread.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SDL_VIDEODRIVER", driver, 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        execl(binary.c_str(), "zentrova", "-h", host.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    // The session connects once the main loop runs, after SDL has taken over
    // SIGTERM: a signal sent before then (a loaded machine may take long to get
    // there) would end the program the default way.
    bool connected = false;
    for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !connected && std::chrono::steady_clock::now() < limit;) {
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program left its loop by itself";
        pollfd waiting{listener, POLLIN, 0};
        connected = poll(&waiting, 1, 10) == 1;
    }
    EXPECT_TRUE(connected) << "the program never connected";
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program left its loop by itself";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(listener);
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
