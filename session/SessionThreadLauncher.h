#pragma once

#include "MainLoopHandlers.h"

// The main loop's StartEvent handler: one session thread per event, given the
// launch arguments, started at once and kept for the life of the process.
class SessionThreadLauncher : public SessionThreadStarter {
public:
    void startSessionThread(int argc, char** argv) override;

    // The process-wide launcher the program plugs into the main loop.
    static SessionThreadLauncher& instance();
};
