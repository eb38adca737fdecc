/*
 * Runs the client half of the program monitor against a scripted host joined to it by an in-memory
 * channel pair. The fixture's start() builds the connection for one peer revision. A test then
 * reports situations and looks in two places: the messages drained from the pipe to the host, and
 * the client log that takes what could not or may no longer be sent. The severity and category
 * masks and the time scale outlive a connection, so stop() puts them back. The last tests do
 * without the fixture and cover reference counts and the frequency limit alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_ProgramMonitor_c.h"
#include "CS_ThreadMonitorPool.h"
#include "CS_Version.h"
#include "FrameworkTestScope.h"
#include "Logger.h"
#include "MemoryChannelPair.h"
#include "TestComponent.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using zvtest::ClientRootComponent;
using zvtest::hexBytes;
using zvtest::toHex;

namespace {

constexpr uint32_t kWarning = 0x40000004u;
constexpr uint32_t kModule = 0x20;

// The client monitor (id 1) under a client root that owns the client channel,
// and its host half on a scripted host that announces the given revision of
// "Veltrane::ComponentServer::ProgramMonitor_s".
class ClientMonitorTest : public ::testing::Test {
protected:
    // The revision is handed to the root before the channel and the monitor exist, so the monitor
    // finds it known when it initializes. No version message crosses the pipe, which leaves the
    // pipe to the host empty for the byte comparisons.
    void start(int peerRevision) {
        root = new ClientRootComponent();
        root->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Connection", nullptr, nullptr);
        root->initialize();
        CS_ClassVersionMap hostVersions;
        hostVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
        hostVersions.set(CS_ProgramMonitor_c::kPeerClassName,
                         CS_Version(4, 0, static_cast<int16_t>(peerRevision), 0));
        root->setClassVersions(hostVersions, 1);
        pair.reset(
            new zvtest::MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(root),
                                          CS_RCPtr<CS_ComponentNode*>(new zvtest::TestComponent(L"Host"))));
        root->setChannel(pair->clientChannel());

        component = dynamic_cast<CS_Component*>(monitorClass.newInstance());
        // The first id of a fresh root is 1, the [1] in the byte strings below. The host half is
        // added under the same id, since requests find their component by that path.
        const int32_t id = static_cast<int32_t>(root->getIdManager()->allocate());
        component->onCreate(CS_RCPtr<CS_Component*>(root), id, CS_ProgramMonitor_c::kClassName,
                            CS_ProgramMonitor_c::kPeerClassName, &monitorClass);
        component->initialize();
        // A plain pointer into the object that component holds, so it is valid no longer than the
        // counted pointers are and stop() clears it with them.
        client = CS_ProgramMonitor_c::fromComponent(component.get());
        monitor = client->getMonitor();
        hostHalf = pair->hostRoot()->addChild(id, CS_ProgramMonitor_c::kPeerClassName);
    }

    void TearDown() override { stop(); }

    // Looping tests call this after each row and TearDown calls it once more. The check on root
    // makes the second call skip the release, and the remaining steps do nothing harmful on empty
    // pointers. The root gives up its monitor and releases its children before the channel and the
    // pair go.
    void stop() {
        if (root) {
            root->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0);
            root->release(CS_Component::kReleaseLocal, 5);
            root->setChannel(CS_RCPtr<CS_Channel*>());
        }
        pair.reset();
        hostHalf = nullptr;
        monitor = nullptr;
        client = nullptr;
        component = nullptr;
        root = nullptr;
        scope.clearLog();
        // The pool is shared by the monitors of the process, so masks left by one row would filter
        // the reports of the next.
        if (auto pool = CS_ProgramMonitor::getPool()) {
            pool->setSeverityMask(0xFFFF);
            pool->setCategoryMask(0xFFFFFFFFu);
        }
        veltrane::TimeScale::set(1.0);
    }

    // The host answers request 201 with these settings bytes.
    void hostAnswersProcessInfo(const char* settings) {
        std::vector<uint8_t> bytes = hexBytes(settings);
        // The handler runs after this function has returned, so it keeps its own copy of the
        // bytes. It reads the process id and then the name, in the order they were sent, and ends
        // the request before it starts the reply.
        hostHalf->onRequest(CS_ProgramMonitor_c::kProcessInfoRequest, [this, bytes](CS_InRequest& request) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            receivedProcessId = channel->readInt();
            receivedName = request.readString();
            request.end();
            CS_OutRequest reply(request);
            reply.getChannel()->write(bytes.data(), static_cast<int32_t>(bytes.size()));
            reply.flush();
            reply.end();
        });
    }

    // Delivers one whole message and dispatches it on the test's own thread, so its effects can be
    // checked as soon as this returns. A failed ASSERT here leaves this helper but not the calling
    // test.
    void hostSendsRaw(const char* hex) {
        pair->toClient().write(hexBytes(hex));
        pair->toClient().endMessage();
        ASSERT_EQ(pair->client().processAvailable(), 1);
    }

    // Empties the pipe to the host, so a second call returns just what was sent since the first.
    // An empty message marks the end.
    std::vector<std::vector<uint8_t>> sent() {
        std::vector<std::vector<uint8_t>> messages;
        for (;;) {
            std::vector<uint8_t> message = pair->toHost().takeMessage();
            if (message.empty()) return messages;
            messages.push_back(message);
        }
    }

    void report(int situation) { monitor->reportSituation(kWarning, kModule, situation, nullptr); }

    std::wstring logLine(int situation) {
        return L"Situation " + std::to_wstring(situation) + L" occurred in Module 0x20\n";
    }

    // Declared first and therefore destroyed last, after the pointers that still use the
    // framework. For the same reason monitorClass stands before component, which was given its
    // address.
    zvtest::FrameworkTestScope scope{1, 100};
    CS_ProgramMonitor_cClass monitorClass;
    CS_RCPtr<ClientRootComponent*> root;
    std::unique_ptr<zvtest::MemoryChannelPair> pair;
    CS_RCPtr<CS_Component*> component;
    CS_ProgramMonitor_c* client = nullptr;
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    CS_RCPtr<zvtest::TestComponent*> hostHalf;
    int32_t receivedProcessId = 0;
    std::wstring receivedName;
};

// The record of "%s%d" with the text h and 491, situation 7 in module 0x20, as
// request 200 to [1] (81 48) carries it in each form.
const char* const kRawReport =
    "40 01 01 81 48 30  20 00 00 00  07 00 00 00  00 00 00 00  6D 00 00 00  07 00 00 00  20 00 00 00  73 00 "
    "00 00  "
    "08 00 00 00  68 00 00 00  00 00 00 00  64 00 00 00  EB 01 00 00";
// Integers are in the compact form here, seven bits to a byte with the high bit set on all but the
// last: 491 is 3 * 128 + 107, so 83 6B, where the raw record has EB 01 00 00.
const char* const kStreamReportStart =
    "40 01 01 81 48 00 20 07 9F 74  00 6D 07 20  00 73 00 01 68  00 64 83 6B";
// Five bytes of request header, five more for 00 20 07 9F 74, then the block whose length those
// last two give: 9F 74 is 31 * 128 + 116 = 4084.
constexpr size_t kStreamReportSize = 5 + 5 + 4084;

TEST_F(ClientMonitorTest, ProcessInfoSettingsAndRecordFormFollowTheHostsRevision) {
    // The settings grow with the revision. Revision 0 sends the two masks, where 7F is a compact
    // -1 and so sets all 32 category bits; limit and cap keep their defaults. Revision 1 adds 80
    // 64, a host limit of 100 kept as 99, and the cap 7. In the revision 2 row the host limit is
    // 0, which means no limit and reads back as 0xFFFFFFFF.
    const struct {
        int revision;
        const char* settings;
        uint32_t limit;
        int32_t cap;
        bool raw;
    } cases[] = {
        {0, "3F 7F", 250, 15, true},
        {1, "3F 7F 80 64 07", 99, 7, true},
        {2, "3F 7F 00 07", 0xFFFFFFFFu, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        start(c.revision);
        hostAnswersProcessInfo(c.settings);
        ASSERT_TRUE(monitor->setProcessInfo(1234, L"client"));
        EXPECT_EQ(receivedProcessId, 1234);
        EXPECT_EQ(receivedName, L"client");
        EXPECT_EQ(CS_ProgramMonitor::getPool()->getSeverityMask(), 0x3Fu);
        EXPECT_EQ(CS_ProgramMonitor::getPool()->getCategoryMask(), 0xFFFFFFFFu);
        EXPECT_EQ(client->frequencyLimit().getLimit(), c.limit);
        EXPECT_EQ(client->frequencyLimit().getWindowCap(), c.cap);
        EXPECT_EQ(client->getPeerVersion().getRevision(), c.revision);
        EXPECT_EQ(monitor->getRecordForm(),
                  c.raw ? CS_ProgramMonitor::kRawForm : CS_ProgramMonitor::kStreamForm);

        // The messages are compared byte for byte, so each row reports from the same clean error
        // state of the thread.
        zvtest::FrameworkTestScope::clearLastError();
        monitor->reportSituation(kWarning, kModule, 7, L"%s%d", L"h", 491);
        auto messages = sent();
        ASSERT_EQ(messages.size(), 1u);
        if (c.raw) {
            EXPECT_EQ(toHex(messages[0]), toHex(hexBytes(kRawReport)));
        } else {
            std::vector<uint8_t> start = hexBytes(kStreamReportStart);
            // Has to stop the test on a wrong size, because the lines below take start.size()
            // bytes from the message without looking.
            ASSERT_EQ(messages[0].size(), kStreamReportSize);
            EXPECT_EQ(toHex(std::vector<uint8_t>(messages[0].begin(), messages[0].begin() + start.size())),
                      toHex(start));
            for (size_t i = start.size(); i < messages[0].size(); ++i) ASSERT_EQ(messages[0][i], 0) << i;
        }
        EXPECT_TRUE(scope.log().empty());
        stop();
    }
}

TEST_F(ClientMonitorTest, TheHostChangesTheSettingsAtAnyTime) {
    // Request 203 to [1] (81 4B), read by the revision the connection learned.
    const struct {
        int revision;
        const char* request;
        uint32_t severity;
        uint32_t category;
        uint32_t limit;
    } cases[] = {
        {0, "40 01 01 81 4B 02 7F", 0x2, 0xFFFFFFFFu, 250},
        {2, "40 01 01 81 4B 02 C0 80 80 10 00 8B 5C 03", 0x2, 0x80000080u, 1499},
    };
    // No setProcessInfo comes first: the request is accepted on a fresh connection. Revision 0
    // carries no limit, so the default 250 stays; in the revision 2 row 8B 5C is 11 * 128 + 92 =
    // 1500, kept as 1499.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        start(c.revision);
        hostSendsRaw(c.request);
        EXPECT_EQ(pair->client().failureCount(), 0);
        EXPECT_EQ(CS_ProgramMonitor::getPool()->getSeverityMask(), c.severity);
        EXPECT_EQ(CS_ProgramMonitor::getPool()->getCategoryMask(), c.category);
        EXPECT_EQ(client->frequencyLimit().getLimit(), c.limit);
        // The masks hold for every monitor: a debug situation is no longer recorded.
        EXPECT_FALSE(monitor->isEnabled(0x40000008u, CS_Component::kModuleId));
        stop();
    }
}

TEST_F(ClientMonitorTest, AHostThatNeverAnswersDoesNotHoldTheCaller) {
    start(2);
    // Shrinks the built-in wait to a thousandth, so the time-out comes quickly. The handler below
    // ends the request without replying, and stop() restores the scale.
    veltrane::TimeScale::set(0.001);
    hostHalf->onRequest(CS_ProgramMonitor_c::kProcessInfoRequest,
                        [](CS_InRequest& request) { request.end(); });
    EXPECT_FALSE(monitor->setProcessInfo(5, L"client"));
    EXPECT_TRUE(
        scope.logContains(L"Error: 11126  occurred in CS_ProgramMonitor_c::setProcessInfo(ProcessID: 5, "
                          L"Process Name: client)\n"))
        << std::string(scope.log().begin(), scope.log().end());
}

TEST_F(ClientMonitorTest, TheFrequencyLimitTripsOnceAndTheRestGoesToTheClientLog) {
    start(2);
    uint32_t now = 0;
    // Time stands still until the test moves it, so the first three reports share one window
    // however slowly they run.
    client->frequencyLimit().setClock([&now] { return now; });
    client->frequencyLimit().setHostLimit(3);  // kept as 2

    report(1);
    report(2);
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_TRUE(scope.log().empty());

    report(3);  // the third in the window trips the limit
    EXPECT_TRUE(client->frequencyLimit().isTripped());
    auto messages = sent();
    // The single message is the notice, not situation 3, which is expected in the client log
    // instead.
    ASSERT_EQ(messages.size(), 1u);
    // The stream form holds this text as one byte per character, so a plain search through the
    // message finds it.
    std::string text(messages[0].begin(), messages[0].end());
    EXPECT_NE(
        text.find(
            "The log message frequency limit has been exceeded. The client will not log any more messages."),
        std::string::npos);
    EXPECT_EQ(scope.log(), logLine(3));  // the report that tripped it is kept

    now = 5000;  // a new window: still tripped
    report(4);
    report(5);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(scope.log(), logLine(3) + logLine(4) + logLine(5));
}

TEST_F(ClientMonitorTest, ReportsThatCannotReachTheHostGoToTheClientLog) {
    start(2);
    // No channel on the connection: nothing is sent and nothing counts.
    root->setChannel(CS_RCPtr<CS_Channel*>());
    report(21);
    EXPECT_EQ(scope.log(), logLine(21));
    EXPECT_EQ(client->frequencyLimit().getWindowCount(), 0u);
    // Connected again, so that what fails next does so because of the suspension and not for want
    // of a connection.
    root->setChannel(pair->clientChannel());

    // A suspended monitor has no channel of its own: the send fails and says so;
    // every line of the record but the last is labelled as not sent.
    scope.clearLog();
    ASSERT_TRUE(component->onSuspend());
    // The two calls build up one record, which is why their lines are expected side by side in the
    // log.
    monitor->respondToSituation(kWarning | CS_FLAG_CONTINUE, kModule, 22);
    monitor->reportSituation(kWarning | CS_FLAG_CONTINUE, kModule, 23, nullptr);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(scope.logContains(L"Failed to send a message to the host's log. Status = "));
    const std::wstring label = L"Failed to send the following to the host for logging: ";
    EXPECT_TRUE(scope.logContains(label + logLine(22) + label + logLine(23))) << scope.log();
    // The failure's own frames follow in the record; the last line has no label.
    const std::wstring log = scope.log();
    // Starting at size - 2 steps over the closing newline and finds the one before the last line.
    // With "a\nb\n" the search starts at 2, finds 1 and gives 2, the index of b.
    const size_t lastLine = log.rfind(L'\n', log.size() - 2) + 1;
    EXPECT_NE(log.compare(lastLine, label.size(), label), 0) << log;
    EXPECT_EQ(log.compare(lastLine, 10, L"Situation "), 0) << log;
}

TEST_F(ClientMonitorTest, ItServesAsTheConnectionsMonitorOnBothSides) {
    start(2);
    // Flags 2 tell the host's half which component is the monitor: [1].
    root->setProgramMonitor(monitor, 2);
    // The leading 40 00 is an empty path, the root itself. A0 03 is 32 * 128 + 3, request 0x1003,
    // and 01 01 is a path of one id, the monitor's 1.
    EXPECT_EQ(toHex(pair->toHost().takeMessage()), "40 00 A0 03 01 01");
    EXPECT_EQ(root->getProgramMonitor().get(), monitor.get());
    // Cleared so that the next check can succeed only through the host's message.
    root->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0);
    // The host names it for the root in turn.
    hostSendsRaw("40 00 A0 03 01 01");
    EXPECT_EQ(root->getProgramMonitor().get(), monitor.get());
    // Channel locks and requests find it through the channel; without one, the process-wide monitor.
    EXPECT_EQ(CS_ProgramMonitor::fromChannel(pair->clientChannel().get()).get(), monitor.get());
    EXPECT_EQ(CS_ProgramMonitor::fromChannel(nullptr).get(), CS_ProgramMonitor::getProcessMonitor().get());

    // As the process-wide monitor until it is released.
    CS_ProgramMonitor::setProcessMonitor(monitor.get());
    EXPECT_EQ(veltrane::getDefaultLogger().get(), monitor.get());
    component->release(CS_Component::kReleaseLocal, 5);
    EXPECT_NE(CS_ProgramMonitor::getProcessMonitor().get(), monitor.get());
    EXPECT_EQ(veltrane::getDefaultLogger().get(), CS_ProgramMonitor::getProcessMonitor().get());
    // Released, it has no connection: what it is asked to report lands in the client log.
    report(31);
    EXPECT_EQ(scope.log(), logLine(31));
}

TEST_F(ClientMonitorTest, ThreadsReportTheirOwnRecordsAtOnce) {
    start(2);
    // With the clock fixed no report opens a new window, so the 4 * 25 = 100 reports all count,
    // and they stay below the default limit of 250.
    client->frequencyLimit().setClock([] { return 0u; });  // one window however long it takes
    constexpr int kThreads = 4;
    constexpr int kReports = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kReports; ++i)
                monitor->reportSituation(kWarning, kModule, 100 * t + i, L"%d", i);
            monitor->threadDetach();
        });
    }
    for (std::thread& thread : threads) thread.join();
    auto messages = sent();
    EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kReports));
    for (const auto& message : messages) {
        // A lower bound, because larger situation numbers take more room: 7 is one byte in the
        // compact form, 100 is two (80 64).
        ASSERT_GE(message.size(), kStreamReportSize);
        // A message that starts with a whole header shows that the threads' sends were not mixed
        // into one another.
        EXPECT_EQ(toHex(std::vector<uint8_t>(message.begin(), message.begin() + 5)), "40 01 01 81 48");
    }
    EXPECT_EQ(client->frequencyLimit().getWindowCount(), static_cast<uint32_t>(kThreads * kReports));
    EXPECT_TRUE(scope.log().empty());
}

// Reports its own destruction through a flag of the caller, which must outlive the object.
class ProbeMonitor : public CS_ProgramMonitor_c {
public:
    explicit ProbeMonitor(bool* gone) : m_gone(gone) {}
    ~ProbeMonitor() override { *m_gone = true; }

private:
    bool* m_gone;
};

// The live references of an object, read by taking one and giving it back.
int32_t countOf(veltrane::RCObject* object) {
    // addRef answers the count with the new reference included, hence the - 1. The figure holds
    // only while no other thread touches the object.
    const int32_t count = object->addRef() - 1;
    object->release();
    return count;
}

TEST(ClientMonitorLifetime, ComponentAndMonitorPointersShareOneCount) {
    zvtest::FrameworkTestScope scope;
    for (bool componentFirst : {true, false}) {
        SCOPED_TRACE(componentFirst);
        bool gone = false;
        CS_RCPtr<CS_Component*> component(new ProbeMonitor(&gone));
        CS_RCPtr<CS_ProgramMonitor*> monitor =
            CS_ProgramMonitor_c::fromComponent(component.get())->getMonitor();
        EXPECT_EQ(static_cast<CS_Component*>(monitor.get()), component.get());
        // One reference from each pointer: although their types differ, both count on the same
        // object.
        EXPECT_EQ(countOf(monitor.get()), 2);
        if (componentFirst) {
            component = nullptr;
            EXPECT_FALSE(gone);
            // Still a working monitor; without a connection it logs locally.
            monitor->reportSituation(kWarning, kModule, 1, nullptr);
            EXPECT_EQ(scope.log(), L"Situation 1 occurred in Module 0x20\n");
            scope.clearLog();
            monitor = nullptr;
        } else {
            monitor = nullptr;
            EXPECT_FALSE(gone);
            component = nullptr;
        }
        EXPECT_TRUE(gone);
    }
}

TEST(ClientMonitorLifetime, AMonitorThatIsItsOwnMonitorGoesOnceReleased) {
    zvtest::FrameworkTestScope scope(1, 100);
    CS_RCPtr<ClientRootComponent*> root(new ClientRootComponent());
    root->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Connection", nullptr, nullptr);
    root->initialize();
    bool gone = false;
    {
        CS_RCPtr<ProbeMonitor*> probe(new ProbeMonitor(&gone));
        probe->onCreate(CS_RCPtr<CS_Component*>(root), 7, CS_ProgramMonitor_c::kClassName,
                        CS_ProgramMonitor_c::kPeerClassName, nullptr);
        probe->initialize();
        // What a host's 0x1003 naming the monitor itself leaves behind.
        probe->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(probe.get()), 0);
        CS_ProgramMonitor::setProcessMonitor(probe.get());
        EXPECT_TRUE(probe->release(CS_Component::kReleaseLocal, 5));
        EXPECT_NE(CS_ProgramMonitor::getProcessMonitor().get(), probe.get());
    }
    EXPECT_TRUE(gone);
    root->release(CS_Component::kReleaseLocal, 5);
}

struct LimitCase {
    const char* name;
    bool hostSetsLimit;  // else the default of 250
    int32_t hostLimit;
    std::vector<std::pair<uint32_t, int>> runs;  // so many reports at a time
    int trippedAt;                               // index of the report that trips the limit, -1 for none
};

TEST(ReportFrequencyLimit, TripsOnTheReportThatExceedsItsWindow) {
    // In the fourth row a host limit of 3 is kept as 2. Two reports fill the window at 0. At 1000
    // the first opens a new window uncounted and the next two count 1 and 2, so the last one
    // exceeds the limit: index 2 + 3 = 5. At 999 the old window still runs, so in the fifth row
    // index 2 trips.
    const LimitCase cases[] = {
        {"the default: 250 pass, the 251st trips", false, 0, {{0, 251}}, 250},
        {"a host limit of 100 is kept as 99: the 100th trips", true, 100, {{0, 100}}, 99},
        {"spread over windows nothing trips", false, 0, {{0, 250}, {1000, 250}, {2000, 250}}, -1},
        {"the report opening a window is not counted", true, 3, {{0, 2}, {1000, 3}, {1000, 1}}, 5},
        {"a window lasts 1000 ms", true, 3, {{0, 2}, {999, 1}}, 2},
        {"a host limit of 0 never trips", true, 0, {{0, 100000}}, -1},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new limit for each row, since a tripped one stays tripped in later windows.
        CS_ReportFrequencyLimit limit;
        uint32_t now = 0;
        limit.setClock([&now] { return now; });
        if (c.hostSetsLimit) limit.setHostLimit(c.hostLimit);
        int index = 0;
        int tripped = -1;
        for (const auto& run : c.runs) {
            now = run.first;
            for (int i = 0; i < run.second; ++i, ++index) {
                bool just = false;
                // The out parameter marks the one report that trips the limit, while the result
                // stays true from that report on.
                bool isTripped = limit.check(just);
                if (just) {
                    EXPECT_EQ(tripped, -1);
                    tripped = index;
                }
                EXPECT_EQ(isTripped, tripped != -1);
            }
        }
        EXPECT_EQ(tripped, c.trippedAt);
    }
}

}  // namespace
