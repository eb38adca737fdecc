/*
 * Runs a session thread against a host on a loopback port, with a scripted user interface giving
 * the answers, and checks the events the user would see, the client log and the quit. Each test
 * queues its answers, calls start, waits for a known text at the host, then stops the host so that
 * the thread goes through its reconnect path and finish can wait for its end. Interface events and
 * the pauses noted by RecordingThread go into one list, so their order can be compared as a whole.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CS_ComponentServer.h"
#include "ClientLogManager.h"
#include "ConnectionTestScope.h"
#include "HostProcess.h"
#include "ScriptedConnectionUi.h"
#include "TempHome.h"
#include "scThread.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 20000;

// A loopback port that nothing listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 from the value initialisation, so bind takes a free one picked by the
    // system and getsockname reads it back. The socket never listens, and closing it frees the
    // number again.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The session thread as the program runs it, its pauses written down as "wait".
class RecordingThread : public scThread {
public:
    explicit RecordingThread(ScriptedConnectionUi& ui) : m_ui(ui) {}

protected:
    // The note goes in before the real pause, so "wait" stands in the list ahead of anything the
    // next attempt adds.
    void pauseBeforeRetry() override {
        m_ui.add("wait");
        scThread::pauseBeforeRetry();
    }

private:
    ScriptedConnectionUi& m_ui;
};

// Reads the whole log file on each call and moves on one character after each match. Without a log
// manager the answer is 0.
size_t countLogged(const std::string& text) {
    std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
    if (!log) return 0;
    const std::string all = TempHome::read(log->getFolder() + "/" + log->getFileName());
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

class SessionThreadTest : public ::testing::Test {
protected:
    // The thread is released first, while ui and home still exist, because members are destroyed
    // only after this body. Then the component server is shut down until its count is back at the
    // value read at construction, and the log manager goes last.
    ~SessionThreadTest() override {
        thread = nullptr;
        while (CS_ComponentServer::getStartupCount() > startups) CS_ComponentServer::shutdown();
        ClientLogManager::terminate();
    }

    // Builds a null-terminated argument array with the program path first. The count leaves the
    // null out: for {"-h", address} the array has 4 entries and the count is 3. The pointers lead
    // into the arguments member, so neither vector may change while the thread can still read
    // them.
    void start(std::vector<std::string> args) {
        arguments = std::move(args);
        argv = {"/opt/zentrova/client"};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        thread = CS_RCPtr<RecordingThread*>(new RecordingThread(ui));
        ASSERT_TRUE(thread->setArgs(static_cast<int>(argv.size()) - 1, argv.data()));
        thread->start();
    }

    // The thread ends by itself; answers its status word.
    uint64_t finish() {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that has one.
        EXPECT_EQ(thread->waitForStop(kWaitMs), 0);
        return thread->getStatus();
    }

    TempHome home;
    ConnectionTestScope scope;
    const int32_t startups = CS_ComponentServer::getStartupCount();
    // Declared before thread and so destroyed after it, since RecordingThread keeps only a
    // reference.
    ScriptedConnectionUi ui;
    HostProcess host{HostProcess::Options{}};
    std::vector<std::string> arguments;
    std::vector<const char*> argv;
    CS_RCPtr<RecordingThread*> thread;
};

TEST_F(SessionThreadTest, ADroppedSessionIsReconnectedFiveTimesThenTheUserIsAsked) {
    const std::string address = "127.0.0.1:" + std::to_string(host.port());
    ui.answer(7);  // "Continue trying?" NO
    start({"-h", address, "-credentials", "s3cret-value"});
    // Waiting here makes sure a session was up; stopping the host sooner would test a failed first
    // connection instead of a drop.
    ASSERT_TRUE(host.waitFor("Veltrane::TQP::Server 4", kWaitMs));
    // The host goes away: its connections close and nothing listens any more.
    host.stopListening();
    EXPECT_EQ(finish(), 0u);
    const std::string dropped = "reconnect The connection to 127.0.0.1 was dropped. Trying to reconnect...";
    EXPECT_EQ(ui.events(),
              (std::vector<std::string>{dropped, "wait", "wait", "wait", "wait", "reconnect closed",
                                        "box 36 Connection Dropped|Failed to reconnect to 127.0.0.1. "
                                        "Continue trying?",
                                        "quit"}));
    // The first session and five attempts after the drop.
    EXPECT_EQ(countLogged("SessionInstantiator::openConnection: host = 127.0.0.1."), 6u);
    // The credentials go to the host alone: never into the client log.
    EXPECT_EQ(countLogged("s3cret-value"), 0u);
    EXPECT_EQ(ui.quits(), 1);
}

TEST_F(SessionThreadTest, TheSecondHostOfAListIsTriedAtOnceWhenTheFirstRefuses) {
    const std::string list =
        "127.0.0.1:" + std::to_string(closedPort()) + ";127.0.0.1:" + std::to_string(host.port());
    ui.answer(7);
    // With a limit of 1, a single pass over both hosts is followed by the question, with no pause
    // in between. The log count goes from 2 (one refused, one accepted) to 4.
    start({"-h", list, "-autoreconnect", "1"});
    ASSERT_TRUE(host.waitFor("Veltrane::TQP::Server 4", kWaitMs));
    // The refused first host left no box and no "wait": moving on within the list is silent.
    EXPECT_TRUE(ui.events().empty());
    EXPECT_EQ(countLogged("SessionInstantiator::openConnection"), 2u);
    host.stopListening();
    finish();
    // After the drop the list starts again with the reconnect box; each pass over it is one count.
    EXPECT_EQ(
        ui.events(),
        (std::vector<std::string>{
            "reconnect The connection to 127.0.0.1 was dropped. Trying to reconnect...", "reconnect closed",
            "box 36 Connection Dropped|Failed to reconnect to 127.0.0.1. Continue trying?", "quit"}));
    EXPECT_EQ(countLogged("SessionInstantiator::openConnection"), 4u);
}

TEST_F(SessionThreadTest, WithoutAHostTheDialogAsksAndTheHostIsRemembered) {
    const std::string address = "127.0.0.1:" + std::to_string(host.port());
    ui.dialogAccepts("  " + address + "\t");
    ui.answer(7);
    start({"-nc", "-autoreconnect", "1"});
    ASSERT_TRUE(host.waitFor("Veltrane::TQP::Server 4", kWaitMs));
    EXPECT_TRUE(host.waitFor("hello 00 05 80 80 3A 00 00 00", kWaitMs));
    // The dialog answer had two blanks in front and a tab behind; the remembered text must equal
    // the bare address, with no line end added.
    EXPECT_EQ(TempHome::read(home.path() + "/.client/lastServer"), address);
    host.stopListening();
    finish();
    EXPECT_EQ(ui.events().front(), "dialog");
}

}  // namespace
