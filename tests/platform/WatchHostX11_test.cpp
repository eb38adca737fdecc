// zv-test: no-leak-check
// zv-test: no-tsan
// The watch host and the client, started as the README says (on a free port
// here), under Xvfb with openbox: the host's two windows appear on the X
// screen where the host puts them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TempHome.h"
#include "XvfbDisplay.h"

// Last: X11's macros would clash with the test framework's names.
#include <X11/Xlib.h>

namespace {

// A loopback port that was free a moment ago.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// A program of its own with the test's environment (DISPLAY is the private one);
// its standard output goes to out when given.
pid_t start(const std::vector<std::string>& args, int* out = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (out != nullptr && ::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out != nullptr) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        unsetenv("SDL_VIDEODRIVER");
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    if (out != nullptr) {
        ::close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 400; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// Stops its program however the test ends: a program left running would keep
// the test's output open and hold the test runner.
struct Child {
    pid_t pid;
    ~Child() { stop(pid); }
};

// Windows come and go while the test looks at them; a query about one that has
// just gone is an answer, not a reason to end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

bool readLineWithin(int fd, std::string& line, int timeoutMs) {
    line.clear();
    for (int waited = 0; waited < timeoutMs;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, 50000};
        if (::select(fd + 1, &set, nullptr, nullptr, &tv) > 0) {
            char c = 0;
            if (::read(fd, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line += c;
        } else {
            waited += 50;
        }
    }
    return false;
}

// Whether a mapped child of the root has this place and size.
bool windowAt(Display* d, int x, int y, int w, int h) {
    XSync(d, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes a;
        found = XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.x == x &&
                a.y == y && a.width == w && a.height == h;
    }
    if (children) XFree(children);
    return found;
}

// The mapped state, place and size of each child of the root, for a failure's message.
std::string describe(Display* d) {
    std::string out;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.width < 2) continue;
        out += std::to_string(a.map_state) + " " + std::to_string(a.width) + "x" + std::to_string(a.height) +
               "+" + std::to_string(a.x) + "+" + std::to_string(a.y) + "\n";
    }
    if (children) XFree(children);
    return out;
}

TEST(WatchHostX11, TheClientShowsTheWatchHostsTwoWindows) {
    zvtest::TempHome home;
    XvfbDisplay x;
    ASSERT_TRUE(x.start(1024, 768)) << x.error();
    const std::string port = std::to_string(freePort());
    int hostOut = -1;
    const Child host{start({ZV_WATCH_HOST, port}, &hostOut)};
    ASSERT_GT(host.pid, 0);
    std::string line;
    ASSERT_TRUE(readLineWithin(hostOut, line, 10000));
    EXPECT_EQ(line, "serving sessions on 127.0.0.1:" + port);
    const Child client{start({ZV_CLIENT, "-h", "127.0.0.1:" + port})};
    ASSERT_GT(client.pid, 0);

    XSetErrorHandler(&ignoreXError);
    Display* d = XOpenDisplay(x.name().c_str());
    ASSERT_NE(d, nullptr);
    bool both = false;
    for (int i = 0; i < 400 && !both; ++i) {
        both = windowAt(d, 100, 100, 400, 300) && windowAt(d, 560, 160, 360, 260);
        if (!both) ::usleep(50000);
    }
    if (!both) ADD_FAILURE() << describe(d);
    EXPECT_TRUE(both);
    XCloseDisplay(d);
    ::close(hostOut);
}

}  // namespace
