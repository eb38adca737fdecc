/*
 * Runs a test host in a second process by starting the test program again. Two pipes join the
 * processes: commands go to the host as text lines, and events come back the same way. The options
 * travel in an environment variable, which a static object reads in the new process before main;
 * that process then serves until its command pipe closes. In the starting process a reader thread
 * stores the events, and the waiting methods sleep on m_changed until the line they need is there.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "ConnectionTestScope.h"
#include "TestHost.h"
#include "TestHostTree.h"
#include "TestSessionHost.h"

extern char** environ;

namespace zvtest {

namespace {

constexpr const char* kVariable = "ZV_TEST_HOST_PROCESS";

// Text and newline go out in one write, so short lines from the host's main and watcher threads do
// not mix in the pipe. Interrupted and partial writes are continued; any other failure drops the
// rest of the line.
void writeLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads one byte at a time, so nothing after the newline is consumed. At the end of the pipe or on
// an error it returns false, even if part of a line was read.
bool readLine(int fd, std::string& line) {
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

// The host process's body: serves until its command pipe closes.
[[noreturn]] void hostMain(int commands, int events, const HostProcess::Options& options) {
    {
        // A tenth of the built-in waits: the client's hello is awaited 500 ms.
        ConnectionTestScope scope(0.1, 0x20000001u, 0x30000000u);
        TestSessionHostClasses classes(options.sessionRevision, options.sessionScript);
        classes.record()->setListener([events](const std::string& line) { writeLine(events, line); });
        std::unique_ptr<TestHost> host(new TestHost());
        // An error reply takes precedence over the scripted one.
        if (options.helloError != 0) {
            host->setHello(HostHello::error(options.helloError));
        } else if (options.scripted) {
            host->setHello(HostHello::reply(options.word));
        } else {
            host->setHello(HostHello::negotiate(options.word));
        }
        // The constructor in the starting process waits for this line.
        writeLine(events, "port " + std::to_string(host->port()));
        std::atomic<bool> stopping{false};
        std::mutex sessionsMutex;
        std::vector<std::shared_ptr<HostSession>> sessions;
        std::thread watcher([&] {
            int pingerStarts = 0;
            for (;;) {
                // Looked at once per pass, so several starts in between give one line with the
                // latest total: going from 1 to 3 reports "pinger start 3".
                const int starts = classes.pinger()->startRequests.load();
                if (starts != pingerStarts) {
                    pingerStarts = starts;
                    writeLine(events, "pinger start " + std::to_string(starts));
                }
                std::shared_ptr<HostSession> session = host->waitForSession(50);
                if (!session) {
                    // Checked only when no session is waiting, so sessions already accepted are
                    // still reported before the thread ends.
                    if (stopping.load()) return;
                    continue;
                }
                session->waitReady(10000);
                {
                    std::lock_guard<std::mutex> lock(sessionsMutex);
                    sessions.push_back(session);
                }
                const auto hello = session->clientHello();
                writeLine(events, "hello " + toHex(std::vector<uint8_t>(hello.begin(), hello.end())));
            }
        });
        std::string line;
        while (readLine(commands, line)) {
            if (line == "drop") {
                std::shared_ptr<HostSession> newest;
                {
                    std::lock_guard<std::mutex> lock(sessionsMutex);
                    if (!sessions.empty()) newest = sessions.back();
                }
                if (newest) newest->close();
                // With no session the answer differs, so dropSession() does not find its "dropped"
                // line and returns false after its wait.
                writeLine(events, newest ? "dropped" : "nothing to drop");
            } else if (line == "stop") {
                stopping = true;
                // The watcher uses the host, so it must end before the host is destroyed.
                watcher.join();
                host.reset();
                writeLine(events, "stopped");
            }
        }
        stopping = true;
        // After a "stop" command the thread has already been joined, and joining it again would
        // throw.
        if (watcher.joinable()) watcher.join();
        host.reset();
    }
    // Leaves without running main or static destructors; the block above has already destroyed the
    // host and its scope.
    _exit(0);
}

}  // namespace

void HostProcess::runIfRequested() {
    const char* value = std::getenv(kVariable);
    // An ordinary test run lacks the variable and goes on to main.
    if (value == nullptr) return;
    int commands = -1;
    int events = -1;
    unsigned word = 0;
    int scripted = 0;
    int revision = 0;
    int helloError = 0;
    char script[64] = {};
    if (std::sscanf(value, "%d %d %x %d %d %d %63s", &commands, &events, &word, &scripted, &revision,
                    &helloError, script) != 7)
        _exit(2);
    // Removed so that a process started from this one does not become a host as well.
    unsetenv(kVariable);
    HostProcess::Options options;
    options.word = word;
    options.scripted = scripted != 0;
    options.sessionRevision = static_cast<int16_t>(revision);
    options.helloError = helloError;
    // The dash stands for an empty script, since %63s cannot read an empty word.
    if (std::string(script) != "-") options.sessionScript = script;
    hostMain(commands, events, options);
}

namespace {

// Runs before the test framework's main in the started process.
struct StartAsHost {
    StartAsHost() { HostProcess::runIfRequested(); }
} startAsHost;

}  // namespace

HostProcess::HostProcess(const Options& options) {
    int toHost[2];
    int fromHost[2];
    // Close-on-exec keeps the starting process's pipe ends out of the host. If the host inherited
    // the write end of its own command pipe, it would never see that pipe close.
    if (::pipe2(toHost, O_CLOEXEC) != 0) return;
    if (::pipe2(fromHost, O_CLOEXEC) != 0) {
        ::close(toHost[0]);
        ::close(toHost[1]);
        return;
    }
    // The script is one word of at most 63 characters.
    const std::string script = options.sessionScript.empty() ? "-" : options.sessionScript.substr(0, 63);
    char value[192];
    // The order must match the sscanf in runIfRequested. Descriptors 5 and 8, word 0x10, scripted,
    // revision 3, no error and no script give "5 8 10 1 3 0 -".
    std::snprintf(value, sizeof value, "%s=%d %d %x %d %d %d %s", kVariable, toHost[0], fromHost[1],
                  options.word, options.scripted ? 1 : 0, options.sessionRevision, options.helloError,
                  script.c_str());
    // Built before the fork, so the child needs only fcntl, execve and _exit, which may be called
    // even if the parent had other threads.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(value);
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only the host's ends stay open across the exec.
        ::fcntl(toHost[0], F_SETFD, 0);
        ::fcntl(fromHost[1], F_SETFD, 0);
        ::execve(self, argv, env.data());
        // If the exec fails, this exit closes the event pipe, and the constructor is woken by
        // m_ended instead of waiting the full 30 seconds.
        _exit(127);
    }
    ::close(toHost[0]);
    ::close(fromHost[1]);
    m_commands = toHost[1];
    m_events = fromHost[0];
    if (m_pid < 0) return;
    m_reader = std::thread([this] { readEvents(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_port != 0 || m_ended; });
}

HostProcess::~HostProcess() {
    // Closing the command pipe ends the host's read loop and asks it to finish by itself.
    if (m_commands >= 0) ::close(m_commands);
    if (m_pid > 0) {
        int status = 0;
        // 200 tries of 25 ms give the host about 5 seconds before it is killed.
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
    }
    // The reader ends when the host's exit closes the event pipe, so it is joined after the
    // process is gone and before its descriptor is closed.
    if (m_reader.joinable()) m_reader.join();
    if (m_events >= 0) ::close(m_events);
}

void HostProcess::readEvents() {
    std::string line;
    while (readLine(m_events, line)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The port goes to m_port and does not appear in events().
        if (line.compare(0, 5, "port ") == 0) {
            m_port = std::atoi(line.c_str() + 5);
        } else {
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

std::vector<std::string> HostProcess::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

// Compares whole lines and also accepts one that arrived before the call. It returns false on
// timeout.
bool HostProcess::waitFor(const std::string& line, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const std::string& l : m_lines)
            if (l == line) return true;
        return false;
    });
}

size_t HostProcess::count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const std::string& l : m_lines) n += l == line;
    return n;
}

bool HostProcess::command(const std::string& line, const std::string& done) {
    // Counted before the command is sent; a fast answer could otherwise be counted as an old one.
    // After one earlier "dropped", before is 1 and the wait ends at 2.
    const size_t before = count(done);
    writeLine(m_commands, line);
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
        size_t n = 0;
        // Counted here directly because count() would lock m_mutex, which the wait already holds.
        for (const std::string& l : m_lines) n += l == done;
        return n > before;
    });
}

bool HostProcess::dropSession() { return command("drop", "dropped"); }

void HostProcess::stopListening() { command("stop", "stopped"); }

}  // namespace zvtest
