/*
 * Drives a SessionInstantiator against a test host and checks how a connection attempt can end:
 * built and timed out, dropped, refused, quietly terminated, or stopped at a bridge target. The
 * tests go through run(), which hands over the fixture's one SessionParameters object, so whatever
 * a run clears there can be checked afterwards. The host's recorded events show which halves it
 * created, and the client log shows the order of the client's own steps. A run that times out
 * keeps its objects and the next run on the same instantiator continues from them, so the order of
 * runs within a test matters.
 */
#include "SessionInstantiator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_Bridge.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "ClientLogManager.h"
#include "ClientStartup.h"
#include "ConnectionTestScope.h"
#include "HostProcess.h"
#include "Pinger_c.h"
#include "ScriptedConnectionUi.h"
#include "SessionParameters.h"
#include "Session_c.h"
#include "TempHome.h"
#include "TestHost.h"
#include "TestHostTree.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
// The shape of main's argv: one argument and the closing null, which is why run() passes a count
// of 1.
const char* const kArgv[] = {"/opt/zentrova/client", nullptr};

// A last line without a newline still counts, and a closing newline adds no empty line: both
// "a\nb" and "a\nb\n" give a and b. Empty lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        all.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return all;
}

// The texts of the client log's lines that hold one of texts, in the log's order.
std::vector<std::string> logged(const std::vector<std::string>& texts) {
    std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
    if (!log) return {};
    std::vector<std::string> found;
    // The file is read anew at each call, so the result covers all runs of the test so far. What
    // is collected is the search text and not the line, which keeps the rest of the line out of
    // comparisons. A line that holds two of the texts gives two entries.
    for (const std::string& line : lines(TempHome::read(log->getFolder() + "/" + log->getFileName()))) {
        for (const std::string& text : texts) {
            if (line.find(text) != std::string::npos) found.push_back(text);
        }
    }
    return found;
}

// What the host's halves saw, without the hello lines.
std::vector<std::string> hostHalves(const HostProcess& host) {
    std::vector<std::string> seen;
    for (const std::string& line : host.events()) {
        if (line.compare(0, 4, "new ") == 0 || line.compare(0, 10, "Veltrane::") == 0) seen.push_back(line);
    }
    return seen;
}

// A client session against a host process: the client start-up as the
// program runs it and a session instantiator.
class InstantiatorTest : public ::testing::Test {
protected:
    // Runs before the fixture's destructor, while the log manager and the temporary home still
    // exist, so the log can still be read.
    void TearDown() override {
        // The client log tells why a session was not built.
        std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance();
        if (HasFailure() && log)
            std::fputs(TempHome::read(log->getFolder() + "/" + log->getFileName()).c_str(), stderr);
    }

    ~InstantiatorTest() override {
        // The session objects are released while the component server is still up; only then are
        // the start-ups undone that came after the fixture took its count.
        instantiator.reset();
        while (CS_ComponentServer::getStartupCount() > startups) CS_ComponentServer::shutdown();
        ClientLogManager::terminate();
    }

    void SetUp() override {
        // If the start-up fails, the test body is skipped and the instantiator stays null, which
        // the destructor's reset() accepts.
        ASSERT_TRUE(ClientStartup::startClientComponents());
        parameters.clientVersion[0] = 6;
        parameters.clientVersion[1] = 2;
        parameters.clientVersion[2] = 3;
        parameters.clientVersion[3] = 32554;
        instantiator.reset(new SessionInstantiator());
    }

    uint64_t run(int port, uint32_t timeoutMs, uint8_t compression = 1) {
        return instantiator->run("127.0.0.1", port, compression, 1, kArgv, &parameters, 0, timeoutMs);
    }

    // Declared first and so destroyed last, after the members that may still use the home folder.
    TempHome home;
    // The built-in waits at a tenth: the handshake's hellos are awaited 500 ms
    // and the pinger's start exchange 3 s, room for a loaded machine.
    ConnectionTestScope scope{0.1};
    // Taken during construction, before SetUp() starts the client components. The destructor shuts
    // down to this number, so start-ups made by others before it are left alone.
    const int32_t startups = CS_ComponentServer::getStartupCount();
    ScriptedConnectionUi ui;
    SessionParameters parameters;
    std::unique_ptr<SessionInstantiator> instantiator;
};

// One instantiator builds two sessions in a row, so the second case also shows that a finished
// session leaves nothing in the way of the next. The compression argument sets the lowest bit of
// the offered options: 0x3A01 with it and 0x3A00 without, seen in the hello as the bytes 3A 01 and
// 3A 00.
TEST_F(InstantiatorTest, BuildsTheSessionAndReportsTheDrop) {
    const struct {
        const char* name;
        uint8_t compression;
        const wchar_t* commandLine;
        uint32_t offered;
        const char* hello;
    } cases[] = {
        {"Compression", 1, L"-h 127.0.0.1", 0x3A01, "hello 00 05 80 80 3A 01 00 00"},
        {"NoCompression", 0, L"-nc -h 127.0.0.1", 0x3A00, "hello 00 05 80 80 3A 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostProcess::Options options;
        // The host's word gets the same low bit as the client's offer: 0x2A01 or 0x2A00. Bit 0x2
        // is clear in both, so no pinger is expected below.
        options.word = 0x2A00u | c.compression;
        HostProcess host(options);
        ASSERT_NE(host.port(), 0);
        parameters.commandLine = c.commandLine;
        // The session is built; the close wait times out and keeps everything.
        EXPECT_EQ(run(host.port(), 300, c.compression), SessionInstantiator::kResultTimedOut);
        EXPECT_EQ(instantiator->getState(), 0x17u);
        EXPECT_EQ(instantiator->getOfferedOptions(), c.offered);
        EXPECT_TRUE(host.waitFor(c.hello, kWaitMs));
        // The last expected event is awaited first; without this the exact comparison of the whole
        // list could run before the host has recorded everything.
        ASSERT_TRUE(host.waitFor("Veltrane::TQP::Server 4", kWaitMs));
        EXPECT_EQ(hostHalves(host),
                  (std::vector<std::string>{"new Veltrane::ComponentServer::ProgramMonitor_s",
                                            "Veltrane::ComponentServer::ProgramMonitor_s 201",
                                            "new Veltrane::ComponentServer::CS_Bridge",
                                            "new Veltrane::TQP::Server", "Veltrane::TQP::Server 4"}));
        EXPECT_FALSE(instantiator->getPinger());
        CS_RCPtr<Session_c*> component = instantiator->getSession();
        ASSERT_TRUE(component);
        CS_RCPtr<CS_Component*> factory = component->getParentComponent();
        // The chain runs from the session to its factory to the bridge. A missing factory gives a
        // null bridge, so the cast below yields null and the check fails instead of the test
        // crashing.
        CS_RCPtr<CS_Component*> bridge = factory ? factory->getParentComponent() : CS_RCPtr<CS_Component*>();
        EXPECT_NE(dynamic_cast<CS_Bridge*>(bridge.get()), nullptr);

        // A second run resumes at the close wait; the host's drop ends it.
        ASSERT_TRUE(host.dropSession());
        EXPECT_EQ(run(host.port(), kWaitMs), Session_c::kStatusDropped);
        EXPECT_EQ(instantiator->getState(), 0u);
        EXPECT_FALSE(instantiator->getConnection());
    }
    const std::vector<std::string> steps = {
        "SessionInstantiator::openConnection: host = 127.0.0.1.",
        "Creating the tunneling mechanism for the connection to the host.",
        "Created the security message courier.",
        "Creating the splash screen.",
        "Initializing the program monitor.",
        "Initializing the client session.",
        "Completed client initialization.",
        "Received the close signal with session status code 1.",
    };
    std::vector<std::string> expected = steps;
    // Each case calls run() twice but logs the eight steps once, because the resumed run adds only
    // the close signal line. Two cases therefore give 16 entries.
    expected.insert(expected.end(), steps.begin(), steps.end());
    EXPECT_EQ(logged(steps), expected);
}

TEST_F(InstantiatorTest, APingerOnlyWhenTheHostOffersVerification) {
    // 0x2A03 has bit 0x2 set and 0x2A01 has not, so the first pass must create a pinger and the
    // second must not.
    for (uint32_t word : {0x2A03u, 0x2A01u}) {
        SCOPED_TRACE(word);
        HostProcess::Options options;
        options.word = word;
        HostProcess host(options);
        const bool offered = (word & 0x2) != 0;
        uint64_t result = run(host.port(), 300);
        if (offered) {
            // The pinger may end the session itself when its pings go unanswered;
            // either way its stop comes before the close is reported.
            EXPECT_TRUE(result == SessionInstantiator::kResultTimedOut || result == Session_c::kStatusDropped)
                << result;
            EXPECT_TRUE(host.waitFor("new Veltrane::ComponentServer::Pinger_s", kWaitMs));
            // The pinger asked the host for its interval and time-out.
            EXPECT_TRUE(host.waitFor("pinger start 1", kWaitMs));
        } else {
            EXPECT_EQ(result, SessionInstantiator::kResultTimedOut);
            EXPECT_FALSE(instantiator->getPinger());
        }
        // Only a session that outlived the 300 ms still needs the drop and a second run. If the
        // pinger ended it, the first run has already reported the close.
        if (result == SessionInstantiator::kResultTimedOut) {
            EXPECT_EQ(static_cast<bool>(instantiator->getPinger()), offered);
            ASSERT_TRUE(host.dropSession());
            EXPECT_EQ(run(host.port(), kWaitMs), Session_c::kStatusDropped);
        }
        EXPECT_FALSE(instantiator->getPinger());
        if (!offered) {
            EXPECT_EQ(host.count("new Veltrane::ComponentServer::Pinger_s"), 0u);
        }
    }
    // One pair of lines for two passes: both lines come from the pass with 0x2A03.
    EXPECT_EQ(logged({"Creating and starting the pinger.", "Stopping the pinger."}),
              (std::vector<std::string>{"Creating and starting the pinger.", "Stopping the pinger."}));
}

TEST_F(InstantiatorTest, ABridgeTargetThatCannotBeReached) {
    const struct {
        uint32_t sessionFlags;
        uint64_t result;
    } cases[] = {{0, SessionInstantiator::kResultNotClosed}, {1, SessionInstantiator::kResultFailed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sessionFlags);
        HostProcess host(HostProcess::Options{});
        // The fields are filled again for each case because the previous run emptied them;
        // otherwise the second case would check values that were already cleared.
        parameters.bridgeTargetName = L"nowhere";
        parameters.sessionFlags = c.sessionFlags;
        parameters.sessionNumber = 9;
        parameters.reconnectId = 3;
        parameters.sessionKey = "key";
        parameters.authority = L"dom";
        parameters.credentials.reset(new std::wstring(L"secret"));
        EXPECT_EQ(run(host.port(), kWaitMs), c.result);
        EXPECT_EQ(instantiator->getState(), 0u);
        EXPECT_TRUE(parameters.bridgeTargetName.empty());
        EXPECT_EQ(parameters.sessionNumber, 0);
        EXPECT_EQ(parameters.reconnectId, 0);
        EXPECT_TRUE(parameters.sessionKey.empty());
        EXPECT_TRUE(parameters.authority.empty());
        EXPECT_FALSE(parameters.credentials);
        EXPECT_TRUE(host.waitFor("new Veltrane::ComponentServer::CS_BridgeRouter", kWaitMs));
        // The router's line begins with this same text, so a count of 0 also relies on count()
        // comparing whole lines.
        EXPECT_EQ(host.count("new Veltrane::ComponentServer::CS_Bridge"), 0u);
        EXPECT_FALSE(host.waitFor("new Veltrane::TQP::Server", 100));
    }
}

TEST_F(InstantiatorTest, ARefusedConnectionGivesZeroAndReleasesEverything) {
    HostProcess::Options options;
    options.helloError = 11188;
    HostProcess host(options);
    EXPECT_EQ(run(host.port(), kWaitMs), SessionInstantiator::kResultFailed);
    EXPECT_EQ(instantiator->getState(), 0u);
    EXPECT_FALSE(instantiator->getConnection());
    EXPECT_EQ(CS_ComponentServer::getInstance()->getLastError(), CS_Connection::kLastErrorRefused);
    // The next attempt starts afresh.
    EXPECT_EQ(run(host.port(), kWaitMs), SessionInstantiator::kResultFailed);
    // Two runs give two opening lines: the second run opened a new connection instead of resuming
    // the first.
    EXPECT_EQ(logged({"SessionInstantiator::openConnection"}).size(), 2u);
}

TEST_F(InstantiatorTest, AQuietTerminationKeepsTheObjectsForTheNextRun) {
    HostProcess::Options options;
    options.helloError = 11376;
    HostProcess host(options);
    EXPECT_EQ(run(host.port(), kWaitMs), SessionInstantiator::kResultQuiet);
    // The state is exactly kConnectionMade, whereas the refused hello of the test above leaves 0
    // and no connection.
    EXPECT_EQ(instantiator->getState(), static_cast<uint32_t>(SessionInstantiator::kConnectionMade));
    EXPECT_TRUE(instantiator->getConnection());
    // The instantiator goes first, its connection with it.
    instantiator.reset();
}

TEST_F(InstantiatorTest, TlsOnlyStartsWithTheTlsHandshake) {
    TestHost raw;
    raw.setRaw(true);
    parameters.commandLine = L"-h 127.0.0.1 -tls 1";
    // run() blocks until the other side answers, so it gets its own thread while the test plays
    // the host.
    std::thread client([&] { run(raw.port(), kWaitMs); });
    std::unique_ptr<RawPeer> peer = raw.waitForRawPeer(kWaitMs);
    ASSERT_TRUE(peer);
    // A TLS handshake record comes first: no plain hello.
    EXPECT_EQ(toHex(peer->read(2, kWaitMs)), toHex(hexBytes("16 03")));
    // Closing the peer ends the handshake the client is waiting in. Joining first would leave both
    // sides waiting until the client's time-out.
    peer.reset();
    client.join();
    // Read after the join, since the client's thread sets it. Compared with the 0x3A01 offered
    // without -tls 1, bit 0x2000 is missing.
    EXPECT_EQ(instantiator->getOfferedOptions(), 0x1A01u);
}

}  // namespace
