/*
 * Starts Xvfb and openbox as child processes, points DISPLAY at the new server and undoes all of
 * it in stop(). The order in start() matters: Xvfb must report its display number before DISPLAY
 * can be set, and DISPLAY must be set before openbox and later helpers are forked, since they
 * inherit it. A pid of -1 means no child to stop, and a non-empty name_ means DISPLAY has been
 * changed and has to be restored.
 */
#include "XvfbDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Gives the child about 2 s (200 polls of 10 ms) to end on SIGTERM, then kills it. The pid is
// reset once the child is reaped, so a repeated call does nothing and cannot signal a process that
// reuses the number.
void stopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
}

// Quiets a child's output and runs the program; never returns.
[[noreturn]] void execQuiet(const char* const* argv, int keepFd) {
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        // A caller that has already put a pipe on descriptor 1 passes keepFd 1 to preserve it.
        if (keepFd != 1) dup2(null, 1);
        dup2(null, 2);
    }
    execvp(argv[0], const_cast<char* const*>(argv));
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

}  // namespace

XvfbDisplay::~XvfbDisplay() { stop(); }

bool XvfbDisplay::start(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "no pipe";
        return false;
    }
    // The write end keeps its number across fork and exec, so Xvfb can be told it as text.
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = fork();
    if (xvfb_ == 0) {
        close(fds[0]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen",  "0",
                              screen.c_str(), "-nolisten",  "tcp",      "-noreset", nullptr};
        execQuiet(argv, -1);
    }
    // With the parent's copy closed, an Xvfb that dies early shows up as end of file instead of
    // using up the 20 s.
    close(fds[1]);
    if (xvfb_ < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return false;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report a display";
        stopChild(xvfb_);
        return false;
    }
    // Xvfb writes the number and a newline, so "99\n" becomes ":99".
    name_ = ":" + number;
    const char* old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    if (old != nullptr) previousDisplay_ = old;
    setenv("DISPLAY", name_.c_str(), 1);

    wm_ = fork();
    if (wm_ == 0) {
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        execQuiet(argv, -1);
    }
    if (wm_ < 0 || !waitForWindowManager(20000)) {
        error_ = "openbox did not start";
        stop();
        return false;
    }
    return true;
}

// Two phases share one deadline: if the announcement takes 3 s of 20, the probe window has 17 s
// left.
bool XvfbDisplay::waitForWindowManager(int timeoutMs) {
    Display* d = XOpenDisplay(name_.c_str());
    if (d == nullptr) return false;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool found = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!found && std::chrono::steady_clock::now() < deadline) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                               &after, &data) == Success &&
            items > 0) {
            found = true;
        }
        if (data != nullptr) XFree(data);
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // openbox announces itself before it handles map requests, and drops the
    // ones that come meanwhile: a window shown then would never be mapped (and
    // SDL_ShowWindow waits for ever). It runs once it has mapped a window of ours.
    bool managed = false;
    if (found) {
        Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d, probe, StructureNotifyMask);
        while (!managed && std::chrono::steady_clock::now() < deadline) {
            // Asked again every 500 ms, because a dropped map request is not answered later.
            XMapWindow(d, probe);
            XFlush(d);
            const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!managed && std::chrono::steady_clock::now() < retry) {
                while (!managed && XPending(d) > 0) {
                    XEvent event;
                    XNextEvent(d, &event);
                    managed = event.type == MapNotify && event.xmap.window == probe;
                }
                if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return managed;
}

void XvfbDisplay::stop() {
    // The window manager goes first, while its display still exists.
    stopChild(wm_);
    stopChild(xvfb_);
    if (!name_.empty()) {
        if (hadDisplay_) {
            setenv("DISPLAY", previousDisplay_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        name_.clear();
    }
}

int XvfbDisplay::run(const char* const* argv, std::string* out) const {
    int fds[2] = {-1, -1};
    if (out != nullptr && pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (out != nullptr) {
            close(fds[0]);
            dup2(fds[1], 1);
        }
        // A helper that waits on the window manager (xdotool --sync) must not
        // hang the test: coreutils' timeout bounds every run.
        std::vector<const char*> bounded = {"timeout", "-k", "2", "20"};
        // {"xdotool", "key", "a"} becomes "timeout -k 2 20 xdotool key a"; -k 2 sends SIGKILL if
        // the program is still there 2 s after the first signal.
        for (const char* const* a = argv; *a != nullptr; ++a) bounded.push_back(*a);
        bounded.push_back(nullptr);
        execQuiet(bounded.data(), out != nullptr ? 1 : -1);
    }
    if (out != nullptr) {
        // The read loop sees end of file only once every write end is closed, this one included.
        // Reading comes before waitpid, because a child blocked on a full pipe would never exit.
        close(fds[1]);
        char buf[256];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, as does a failed pipe or fork.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
