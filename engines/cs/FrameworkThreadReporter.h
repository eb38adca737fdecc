#pragma once

#include "ThreadFailureReporter.h"

namespace veltrane {

// The runtime threads' failure reporting through the framework: its exceptions,
// the default logger and the program monitor's per-thread last error.
class FrameworkThreadReporter : public ThreadFailureReporter {
public:
    bool isFrameworkException(const std::exception& e, int& id) const override;
    void logError(const wchar_t* format, int value) override;
    void recordLastErrorId(int id) override;
    int getLastErrorId() override;
    void logThreadDetach() override;
    [[noreturn]] void raise(const wchar_t* format, int value) override;

    // Installs the process's one reporter.
    static void install();
};

}  // namespace veltrane
