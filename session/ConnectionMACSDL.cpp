/*
 * Carries a host address from a window on the main thread to the session thread that waits for it.
 * prepare() comes first: it sets the path of the remembered-host file and loads the old host, and
 * a later write reuses that path. show() then blocks on m_done until accept(), cancel() or
 * windowClosed() has stored the outcome and set the signal. The host and the window closer have a
 * mutex each, and whichever handler first flips m_windowOpen to false closes the window.
 */
#include "ConnectionMACSDL.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ConnectionUi.h"
#include "MACOSXUtil.h"
#include "Signal.h"

namespace {

std::atomic<ConnectionMACSDL*>& currentDialog() {
    static std::atomic<ConnectionMACSDL*> current{nullptr};
    return current;
}

}  // namespace

ConnectionMACSDL::ConnectionMACSDL() : m_done(new Signal()) { currentDialog().store(this); }

ConnectionMACSDL::~ConnectionMACSDL() {
    ConnectionMACSDL* self = this;
    // Unregisters only if this object is still the registered one, so destroying an older dialog
    // leaves a newer one in place.
    currentDialog().compare_exchange_strong(self, nullptr);
}

ConnectionMACSDL* ConnectionMACSDL::getCurrent() { return currentDialog().load(); }

std::string ConnectionMACSDL::programName(const char* const* argv) {
    if (argv == nullptr || argv[0] == nullptr) return std::string();
    const char* slash = std::strrchr(argv[0], '/');
    // "/opt/bin/viewer" gives "viewer"; a path ending in "/" gives an empty name, which
    // readLastServer() treats like no name.
    return slash != nullptr ? std::string(slash + 1) : std::string(argv[0]);
}

void ConnectionMACSDL::prepare(const char* const* argv) {
    m_accepted.store(false);
    readLastServer(argv);
}

void ConnectionMACSDL::readLastServer(const char* const* argv) {
    char path[kBufferSize] = {0};
    const std::string program = programName(argv);
    if (program.empty() || !GetProfilePath(kFileName, path, program.c_str(), sizeof path)) {
        m_lastServerPath.clear();
        return;
    }
    m_lastServerPath = path;
    FILE* file = std::fopen(path, "r");
    // With no file yet, the path stays set so that writeLastServer() can create it, and m_host
    // keeps its value.
    if (file == nullptr) return;
    char bytes[kMaxRemembered + 1] = {0};
    const size_t count = std::fread(bytes, 1, kMaxRemembered, file);
    std::fclose(file);
    std::string text(bytes, count);
    // The explicit length 2 puts the zero byte into the searched set; as a plain C string the set
    // would end before it. "alpha\nbeta" is cut to "alpha".
    const size_t end = text.find_first_of("\n\0", 0, 2);
    if (end != std::string::npos) text.resize(end);
    std::lock_guard<std::mutex> lock(m_hostMutex);
    m_host = text;
}

void ConnectionMACSDL::show() {
    m_windowOpen.store(true);
    // Reset before the dialog is posted: a quick answer could otherwise set the signal first and
    // have it erased, leaving wait() blocked.
    m_done->reset();
    ConnectionUi& ui = ConnectionUi::current();
    ui.showConnectionDialog(this);
    m_done->wait();
    if (m_accepted.load()) {
        writeLastServer();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_hostMutex);
        m_host.clear();
    }
    ui.postQuit();
}

void ConnectionMACSDL::writeLastServer() {
    const std::string host = getHost();
    if (host.empty() || m_lastServerPath.empty()) return;
    struct stat st;
    // The folder is created only when the path does not exist, and only its last level. A failed
    // mkdir shows up as a failed open below.
    if (::lstat(m_lastServerPath.c_str(), &st) != 0 && errno == ENOENT) {
        const size_t slash = m_lastServerPath.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            ::mkdir(m_lastServerPath.substr(0, slash).c_str(), 0700);
        }
    }
    // Never through a link planted in the folder, and readable by the user alone.
    const int fd =
        ::open(m_lastServerPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t written = 0;
    // write() may take only part of the bytes or be interrupted by a signal, so the loop resumes
    // at the first unwritten byte.
    while (written < host.size()) {
        const ssize_t n = ::write(fd, host.data() + written, host.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string ConnectionMACSDL::getHost() const {
    std::lock_guard<std::mutex> lock(m_hostMutex);
    return m_host;
}

std::string ConnectionMACSDL::removeCharacters(const std::string& text, const char* chars) {
    std::string kept;
    kept.reserve(text.size());
    const std::string set(chars);
    for (char c : text) {
        if (set.find(c) == std::string::npos) kept += c;
    }
    return kept;
}

std::string ConnectionMACSDL::trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    // For "  a b\t" first is 2 and last is 4, so three characters remain: "a b".
    return text.substr(first, last - first + 1);
}

void ConnectionMACSDL::accept(const std::string& fieldText) {
    m_accepted.store(true);
    std::string host = trim(fieldText);
    if (host.size() > kMaxHost) host.resize(kMaxHost);
    {
        std::lock_guard<std::mutex> lock(m_hostMutex);
        m_host = host;
    }
    if (m_windowOpen.exchange(false)) closeWindow();
    // Set last, because show() wakes here and reads m_accepted and the host at once.
    m_done->set();
}

void ConnectionMACSDL::cancel() {
    m_accepted.store(false);
    if (m_windowOpen.exchange(false)) closeWindow();
    m_done->set();
}

void ConnectionMACSDL::windowClosed() {
    {
        std::lock_guard<std::mutex> lock(m_closerMutex);
        m_closer = nullptr;
    }
    // Closed by its close box rather than a button: that counts as Cancel.
    if (m_windowOpen.exchange(false)) {
        // After a button m_windowOpen is already false, so this branch is skipped and an accepted
        // result is not turned into a cancel.
        m_accepted.store(false);
        m_done->set();
    }
}

void ConnectionMACSDL::setWindowCloser(std::function<void()> closer) {
    std::lock_guard<std::mutex> lock(m_closerMutex);
    m_closer = std::move(closer);
}

void ConnectionMACSDL::closeWindow() {
    std::function<void()> closer;
    {
        std::lock_guard<std::mutex> lock(m_closerMutex);
        // Moved out and called after the lock is released, since a closer that leads to
        // windowClosed() would lock m_closerMutex a second time.
        closer = std::move(m_closer);
        m_closer = nullptr;
    }
    if (closer) closer();
}
