#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvtest {

// The test host in a process of its own, as a real host runs: its component
// server, id range and program monitor are its own, so a client session can be
// built against it exactly as the program builds it. The process is this test
// executable started again; it serves the host's halves of a client session
// (TestSessionHostClasses) on a loopback port and reports what it saw, one
// line each: "hello <hex>" (the client's 8 hello bytes, scripted answers
// only), "new <class>", "<class> <request id>" and "pinger start <count>".
//
//   HostProcess host(HostProcess::Options{0x2A01, true, 1});
//   ... connect to 127.0.0.1:host.port() ...
//   host.waitFor("Veltrane::TQP::Server 4", 10000);
//   host.dropSession();          // the host closes the newest connection
class HostProcess {
public:
    struct Options {
        uint32_t word = 0x2A01;  // the host's option word
        bool scripted = true;    // a scripted answer (the client hello is reported) or the host negotiator
        int16_t sessionRevision = 1;
        int32_t helloError = 0;  // non-zero: every hello is answered with this error id
        // The session half's script (ScriptedSessionHost_s, one word); empty: it only records.
        std::string sessionScript;
    };

    explicit HostProcess(const Options& options);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // 0 when the process did not start.
    int port() const { return m_port; }
    std::vector<std::string> events() const;
    bool waitFor(const std::string& line, uint32_t timeoutMs) const;
    // How many lines equal line.
    size_t count(const std::string& line) const;
    // The host closes the connection it accepted last; true once it did.
    bool dropSession();
    // The host stops serving new connections (they are refused by the OS).
    void stopListening();

    // Runs the host when this process was started as one; never returns then.
    static void runIfRequested();

private:
    bool command(const std::string& line, const std::string& done);
    void readEvents();

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_events = -1;
    int m_port = 0;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_ended = false;
};

}  // namespace zvtest
