#pragma once

#include <memory>
#include <string>
#include <vector>

#include "printing/CommandRunner.h"

// Starts commands with posix_spawnp: the program is looked up on PATH, the
// arguments are passed as they are, no shell is involved, and the child
// inherits no descriptor of ours but its standard streams.
class PosixCommandRunner : public CommandRunner {
public:
    std::unique_ptr<RawPrintPipe> startWithInput(const std::vector<std::string>& argv) override;
    int run(const std::vector<std::string>& argv) override;
    int runFor(const std::vector<std::string>& argv, uint32_t waitMs) override;
    bool readOutput(const std::vector<std::string>& argv, std::string& output, size_t maxBytes) override;
};
