#pragma once

#include <sys/types.h>

#include <string>

// A private X display for one GUI test: Xvfb on a free display number (asked
// with -displayfd), with openbox as its window manager, and DISPLAY pointing
// at it while the object lives.
//
//   XvfbDisplay x;
//   if (!x.start()) GTEST_SKIP() << x.error();
class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts both and waits until the window manager runs; false with the
    // reason in error() when either could not be started.
    bool start(int width = 1024, int height = 768);
    void stop();

    // ":<n>"; empty before start.
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

    // Runs a program (argument vector, no shell) against the display and
    // answers its exit status; its standard output goes to out when given.
    // A run longer than 20 s is killed (status 124).
    int run(const char* const* argv, std::string* out = nullptr) const;

private:
    bool waitForWindowManager(int timeoutMs);

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string name_;
    std::string error_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
};
