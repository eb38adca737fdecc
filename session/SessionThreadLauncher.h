#pragma once

#include <cstdint>

#include "MainLoopHandlers.h"

// The main loop's StartEvent handler: one session thread per event, given the
// launch arguments, started at once and kept for the life of the process.
class SessionThreadLauncher : public SessionThreadStarter {
public:
    void startSessionThread(int argc, char** argv) override;
    // Waits up to timeoutMs for each session thread to end and lets go of the
    // ended ones (an orderly end of a process that goes on, such as a test);
    // true when none is left.
    bool releaseEndedThreads(uint32_t timeoutMs);

    // The process-wide launcher the program plugs into the main loop.
    static SessionThreadLauncher& instance();
};
