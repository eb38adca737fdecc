#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "printing/RawPrintPipe.h"

// Starts the desktop's commands from argument vectors (the first element names
// the program, looked up on PATH); nothing passes through a command interpreter.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // The started command with its standard input as a pipe; null when it could not be started.
    virtual std::unique_ptr<RawPrintPipe> startWithInput(const std::vector<std::string>& argv) = 0;
    // Runs the command to its end: its wait status, -1 when it could not be started.
    virtual int run(const std::vector<std::string>& argv) = 0;
    // Runs the command and waits up to waitMs for its end: its wait status, or
    // 0 when it still runs then (it is collected when it ends); -1 when it
    // could not be started.
    virtual int runFor(const std::vector<std::string>& argv, uint32_t waitMs) = 0;
    // Runs the command and collects what it writes to its standard output
    // (at most maxBytes); true when it ended with status 0.
    virtual bool readOutput(const std::vector<std::string>& argv, std::string& output, size_t maxBytes) = 0;
};
