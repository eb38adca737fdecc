#pragma once

// Header-only: the client program as main runs it, inside the test's process,
// with a session-thread handler that records its arguments and ends the loop
// as the session thread will, by posting SDL's quit event.

#include <cstdlib>
#include <string>
#include <vector>

#include "ClientProgram.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadRequests.h"
#include "ZV_ApplicationDelegate.h"

namespace zvtest {

struct LaunchResult {
    int status = -1;
    std::vector<std::vector<std::string>> sessions;  // the arguments of each session thread
};

inline LaunchResult launchClientInProcess(const char* videoDriver, std::vector<std::string> args) {
    struct Starter : SessionThreadStarter {
        std::vector<std::vector<std::string>> starts;
        void startSessionThread(int argc, char** argv) override {
            starts.emplace_back(argv, argv + argc);
            postQuitRequest();
        }
    } starter;
    setenv("SDL_VIDEODRIVER", videoDriver, 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    MainLoop::setSessionThreadStarter(&starter);
    LaunchResult result;
    result.status = ClientProgram::run(static_cast<int>(args.size()), argv.data());
    MainLoop::setSessionThreadStarter(nullptr);
    ZV_ApplicationDelegate::discard();
    result.sessions = starter.starts;
    return result;
}

}  // namespace zvtest
