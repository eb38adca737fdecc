/*
 * Starts commands directly with posix_spawnp and collects their wait status. All the public calls
 * go through spawn, which sets up the child's streams and signals, and end in a waitpid, so that
 * no ended child is left as a zombie. startWithInput hands the child and the pipe's write end to a
 * SpawnedPipe, whose finish closes the pipe and waits. The results are raw wait statuses, with -1
 * for a command that could not be started or waited for.
 */
#include "PosixCommandRunner.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace {

// Starts argv with stdinFd / stdoutFd (-1: inherited) as its standard streams.
pid_t spawn(const std::vector<std::string>& argv, int stdinFd, int stdoutFd) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers lead into argv's own strings, which outlive the call; the null after them ends
    // the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    bool ok = true;
    // dup2 clears close-on-exec on the copy; the originals are close-on-exec.
    if (stdinFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, stdinFd, 0) == 0;
    if (stdoutFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The session's sockets and files stay with the session, whatever their flags.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
#endif

    posix_spawnattr_t attributes;
    bool haveAttributes = posix_spawnattr_init(&attributes) == 0;
    if (haveAttributes) {
        // A broken-pipe signal ignored in this process must not stay ignored in the command.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // The signal mask is inherited too, so an empty one is set: the command starts with
        // nothing blocked.
        posix_spawnattr_setsigmask(&attributes, &none);
        // The two settings above take effect only when their flags are set.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    pid_t pid = -1;
    // posix_spawnp returns an error number and leaves pid unspecified on failure, hence the reset
    // to -1.
    if (ok && posix_spawnp(&pid, args[0], &actions, haveAttributes ? &attributes : nullptr, args.data(),
                           environ) != 0)
        pid = -1;
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Returns the raw status, not the exit code: on Linux, exit code 1 arrives as 256. A wait
// interrupted by a signal is repeated.
int waitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;
    }
}

// Writes while a broken-pipe signal of this thread is held back and taken
// away, so a command that went away shows as a write error, not as the
// process's end.
bool writeQuietly(int fd, const uint8_t* data, size_t length) {
    sigset_t pipeOnly, previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A signal that was pending beforehand belongs to someone else and must not be taken away
    // below.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    bool ok = true;
    bool broke = false;
    size_t done = 0;
    // A pipe may accept only part of the data, so the rest is offered again from done onwards.
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            broke = errno == EPIPE;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (broke && !wasPending) {
        struct timespec zero = {0, 0};
        // The zero timeout takes the signal if it is there and otherwise fails with EAGAIN, which
        // ends the loop.
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    // The old mask comes back only after the signal is taken; unblocking earlier would deliver it.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// Owns the command and the write end of its input. m_pid is above 0 until the command has been
// waited for, and m_fd is 0 or more while the pipe is open.
class SpawnedPipe : public RawPrintPipe {
public:
    SpawnedPipe(pid_t pid, int fd) : m_pid(pid), m_fd(fd) {}
    // A job dropped before its end is cancelled: the command must not print a part of it.
    ~SpawnedPipe() override {
        // Sent before finish closes the pipe, since the command would take the end of input for a
        // complete job. After an earlier finish, m_pid is -1 and no signal goes to a process
        // number that may be in use again.
        if (m_pid > 0) ::kill(m_pid, SIGTERM);
        finish();
    }

    bool write(const uint8_t* data, size_t length) override {
        if (m_fd < 0) return false;
        return writeQuietly(m_fd, data, length);
    }

    int finish() override {
        // The pipe is closed before the wait: a command that reads to the end of its input would
        // otherwise never exit. A second call finds both members cleared and returns the stored
        // status.
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_pid > 0) {
            m_status = waitFor(m_pid);
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid;
    int m_fd;
    int m_status = -1;
};

}  // namespace

std::unique_ptr<RawPrintPipe> PosixCommandRunner::startWithInput(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps other commands from inheriting the write end, which would hold back this
    // command's end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // The parent's read end is closed right after, so writing fails once the command has gone.
    pid_t pid = spawn(argv, fds[0], -1);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return nullptr;
    }
    return std::unique_ptr<RawPrintPipe>(new SpawnedPipe(pid, fds[1]));
}

int PosixCommandRunner::run(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv, -1, -1);
    return pid < 0 ? -1 : waitFor(pid);
}

// Polls every 5 ms until the command ends or waitMs has passed. A command that ends in time gives
// its status; one still running counts as started and gives 0.
int PosixCommandRunner::runFor(const std::vector<std::string>& argv, uint32_t waitMs) {
    pid_t pid = spawn(argv, -1, -1);
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return -1;
        // Tested after the poll, so even a waitMs of 0 looks once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running (an opener that stays with its viewer): collected when it ends.
    try {
        std::thread([pid] { waitFor(pid); }).detach();
    } catch (...) {
    }
    return 0;
}

bool PosixCommandRunner::readOutput(const std::vector<std::string>& argv, std::string& output,
                                    size_t maxBytes) {
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // The command reads nothing of ours.
    int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t pid = spawn(argv, nothing, fds[1]);
    // The parent's write end, closed next, would otherwise keep the read loop from ever seeing the
    // end of the output.
    if (nothing >= 0) ::close(nothing);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past maxBytes is still read but dropped, so the command does not block on a full
        // pipe. With a limit of 5000, a first read of 4096 leaves room for 904, and later reads
        // add nothing once that is used.
        size_t room = maxBytes - output.size();
        output.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
    }
    ::close(fds[0]);
    int status = waitFor(pid);
    // Only a normal exit with code 0 counts as success; output cut at the limit does not change
    // that.
    return status == 0;
}
