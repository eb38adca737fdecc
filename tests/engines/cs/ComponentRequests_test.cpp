// The framework requests a client component answers, request by request, with
// the bytes it sends back to the host and the peer revisions that change them.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_Exception.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "TestHostTree.h"

using zvtest::hexBytes;
using zvtest::RecordingComponent;
using zvtest::TestClassFactory;
using zvtest::TestHostTree;
using zvtest::toHex;

namespace {

typedef std::function<void(TestHostTree&, RecordingComponent&)> Step;

struct RequestCase {
    const char* name;
    int revision;  // the host's CS_Component revision
    bool toRoot;   // addressed to the client's root, else to A (id 1 under the root)
    CS_RequestId id;
    const char* args;   // what the host writes after the header
    const char* reply;  // what the client sends back
    Step setup;
    Step check;
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

bool journalHas(TestHostTree& tree, const std::wstring& entry) {
    for (const auto& e : tree.journal()->entries()) {
        if (e == entry) return true;
    }
    return false;
}

bool hasChild(CS_Component& parent, int32_t id) {
    std::vector<int32_t> ids;
    parent.enumChildren(ids);
    for (int32_t i : ids) {
        if (i == id) return true;
    }
    return false;
}

// "Test::Display_c", "Test::Display_s" as strings of the channel.
#define DISPLAY_C "00 0F 54 65 73 74 3A 3A 44 69 73 70 6C 61 79 5F 63"
#define DISPLAY_S "00 0F 54 65 73 74 3A 3A 44 69 73 70 6C 61 79 5F 73"

const RequestCase kCases[] = {
    // A's replies: header -64, path [1], 0x1002, then ok (and the error 4711 = A4 67).
    {"Suspend", 4, false, CS_REQ_SUSPEND, "", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent& a) {
         EXPECT_TRUE(a.isSuspended());
         EXPECT_TRUE(journalHas(t, L"A:suspended"));
     }},
    {"SuspendFails", 4, false, CS_REQ_SUSPEND, "", "40 01 01 A0 02 00 A4 67",
     [](TestHostTree&, RecordingComponent& a) { a.failHook(L"suspend"); },
     [](TestHostTree& t, RecordingComponent& a) {
         EXPECT_FALSE(a.isSuspended());
         EXPECT_TRUE(t.scope().logContains(L"Situation 4711")) << t.scope().log();
     }},
    {"Refresh", 4, false, CS_REQ_REFRESH, "", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent&) { EXPECT_TRUE(journalHas(t, L"A:refresh")); }},
    {"RefreshFails", 4, false, CS_REQ_REFRESH, "", "40 01 01 A0 02 00 A4 67",
     [](TestHostTree&, RecordingComponent& a) { a.failHook(L"refresh"); }, nullptr},
    {"SoloClient", 4, false, CS_REQ_SOLO_CLIENT, "", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent&) { EXPECT_TRUE(journalHas(t, L"A:solo")); }},
    {"ResumeCompactRoles", 3, false, CS_REQ_RESUME, "06", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent& a) {
         EXPECT_TRUE(journalHas(t, L"A:resume:6"));
         EXPECT_FALSE(a.isSuspended());
     }},
    {"ResumeBooleanTrue", 2, false, CS_REQ_RESUME, "01", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent&) { EXPECT_TRUE(journalHas(t, L"A:resume:2")); }},
    {"ResumeBooleanOtherByte", 2, false, CS_REQ_RESUME, "07", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent&) { EXPECT_TRUE(journalHas(t, L"A:resume:5")); }},
    {"ResumeBooleanFalse", 2, false, CS_REQ_RESUME, "00", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent&) { EXPECT_TRUE(journalHas(t, L"A:resume:5")); }},
    {"ResumeFails", 4, false, CS_REQ_RESUME, "06", "40 01 01 A0 02 00 A4 67",
     [](TestHostTree&, RecordingComponent& a) { a.failHook(L"resume"); },
     [](TestHostTree&, RecordingComponent& a) { EXPECT_TRUE(a.isSuspended()); }},
    {"Ping", 4, false, CS_REQ_PING, "", "40 01 01 A0 02 01", nullptr, nullptr},
    {"ProcessEvent", 4, false, CS_REQ_PROCESS_EVENT, "09", "40 01 01 A0 02 01", nullptr,
     [](TestHostTree& t, RecordingComponent&) { EXPECT_TRUE(journalHas(t, L"A:event:9")); }},
    {"ProcessEventFails", 4, false, CS_REQ_PROCESS_EVENT, "09", "40 01 01 A0 02 00 A4 67",
     [](TestHostTree&, RecordingComponent& a) { a.failHook(L"event"); }, nullptr},
    // The answer to the connected test is a request of its own, 0x1020, to the same path.
    {"IsConnected", 4, false, CS_REQ_IS_CONNECTED, "05", "40 01 01 A0 20 05", nullptr, nullptr},
    {"IsConnectedReplyWithoutTest", 4, false, CS_REQ_IS_CONNECTED_REPLY, "05", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(t.scope().logContains(L"Failed to signal completion of isConnected request."))
             << t.scope().log();
     }},
    // 0x1021: number 7, child id, reason 9; answered by 0x1022 with the number and ok.
    {"ReleaseChild", 4, true, CS_REQ_RELEASE_CHILD, "07 01 09", "40 00 A0 22 07 01", nullptr,
     [](TestHostTree& t, RecordingComponent& a) {
         EXPECT_TRUE(journalHas(t, L"A:release:9"));
         EXPECT_FALSE(hasChild(*t.root().get(), 1));
         EXPECT_FALSE(a.getParentComponent());
     }},
    {"ReleaseMissingChildIsAnswered", 4, true, CS_REQ_RELEASE_CHILD, "07 37 09", "40 00 A0 22 07 00", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(hasChild(*t.root().get(), 1));
         EXPECT_TRUE(t.scope().logContains(L"Situation 11068")) << t.scope().log();
     }},
    {"ReleaseChildZeroIsTheAddressee", 4, true, CS_REQ_RELEASE_CHILD, "07 00 09", "40 00 A0 22 07 01",
     nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(journalHas(t, L"A:release:9"));
         EXPECT_TRUE(t.root()->isSuspended());
     }},
    {"Release", 4, false, CS_REQ_RELEASE, "", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(journalHas(t, L"A:release:23"));
         EXPECT_FALSE(hasChild(*t.root().get(), 1));
     }},
    // A map of one class, "Test::X" 4.0.2.0.
    {"SetClassVersions", 4, false, CS_REQ_SET_CLASS_VERSIONS,
     "01 00 07 54 65 73 74 3A 3A 58 00 04 00 00 00 02 00 00", "", nullptr,
     [](TestHostTree&, RecordingComponent& a) {
         CS_Version v;
         ASSERT_TRUE(a.getClassVersion(L"Test::X", v));
         EXPECT_EQ(v, CS_Version(4, 0, 2, 0));
         EXPECT_TRUE(a.getClassVersionMap());
     }},
    // Factory id 200 (81 48), the pair, and from revision 1 the sender's version.
    {"CreateClassFactory", 1, true, CS_REQ_CREATE_CLASS_FACTORY,
     "81 48 " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         CS_RCPtr<CS_Component*> child = t.root()->getChildComponent(200);
         auto* factory = dynamic_cast<TestClassFactory*>(child.get());
         ASSERT_NE(factory, nullptr);
         EXPECT_EQ(factory->localClass(), L"Test::Display_c");
         EXPECT_EQ(factory->remoteClass(), L"Test::Display_s");
         EXPECT_STREQ(factory->getLocalClassName(), L"Test::Display_c");
         EXPECT_EQ(factory->getId(), 200);
     }},
    {"CreateClassFactoryRevisionZero", 0, true, CS_REQ_CREATE_CLASS_FACTORY, "81 48 " DISPLAY_C " " DISPLAY_S,
     "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_NE(dynamic_cast<TestClassFactory*>(t.root()->getChildComponent(200).get()), nullptr);
     }},
    {"CreateClassFactoryVersionMismatch", 1, true, CS_REQ_CREATE_CLASS_FACTORY,
     "81 48 " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 03 00 00", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(t.scope().logContains(L"Situation 11245")) << t.scope().log();
         EXPECT_NE(dynamic_cast<TestClassFactory*>(t.root()->getChildComponent(200).get()), nullptr);
     }},
    // Host ids 0 and 5 (inside the client's own range 1..100) are refused.
    {"CreateClassFactoryIdZeroRefused", 1, true, CS_REQ_CREATE_CLASS_FACTORY,
     "00 " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(t.scope().logContains(L"Situation 11058")) << t.scope().log();
         EXPECT_FALSE(hasChild(*t.root().get(), 0));
         EXPECT_EQ(t.pair().client().failureCount(), 0);
     }},
    {"CreateClassFactoryOwnIdRefused", 1, true, CS_REQ_CREATE_CLASS_FACTORY,
     "05 " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_TRUE(t.scope().logContains(L"Situation 11058")) << t.scope().log();
         EXPECT_FALSE(hasChild(*t.root().get(), 5));
     }},
    // A reference to the root: count 0. The root is no program monitor.
    {"SetProgramMonitorRefusesOtherComponents", 4, false, CS_REQ_SET_PROGRAM_MONITOR, "00", "", nullptr,
     [](TestHostTree& t, RecordingComponent& a) {
         EXPECT_EQ(a.getProgramMonitor().get(), CS_ProgramMonitor::getProcessMonitor().get());
         EXPECT_TRUE(t.scope().logContains(L"Situation 3014")) << t.scope().log();
     }},
    // 0x1011 is no framework request: the component's own handler refuses it.
    {"OwnRequestRefusedByBase", 4, false, 0x1011, "", "", nullptr,
     [](TestHostTree& t, RecordingComponent&) {
         EXPECT_EQ(t.pair().client().failureCount(), 1);
         EXPECT_TRUE(t.scope().logContains(L"Situation 11113")) << t.scope().log();
         EXPECT_TRUE(t.scope().logContains(L"CS_Component::processRequest (requestId: 4113, channel: 0x"))
             << t.scope().log();
         EXPECT_TRUE(t.scope().logContains(
             L"An error occurred while attempting to process request 4113 sent to a A component."))
             << t.scope().log();
     }},
};

class ComponentRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ComponentRequestTest, AnswersAsTheHostExpects) {
    const RequestCase& c = GetParam();
    TestHostTree tree(c.revision);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    ASSERT_EQ(a->getId(), 1);
    if (c.setup) c.setup(tree, *a.get());
    CS_Component* target = c.toRoot ? static_cast<CS_Component*>(tree.root().get()) : a.get();
    std::vector<uint8_t> reply = tree.exchange(target, c.id, hexBytes(c.args));
    tree.scope().report();
    EXPECT_EQ(toHex(reply), toHex(hexBytes(c.reply)));
    if (c.check) c.check(tree, *a.get());
}

INSTANTIATE_TEST_SUITE_P(Table, ComponentRequestTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// --- cases that need more than one exchange ---------------------------------------------

TEST(ComponentRequests, CreateClassFactoryNeverEvictsALiveChild) {
    TestHostTree tree(1);
    CS_RCPtr<RecordingComponent*> squatter(new RecordingComponent(tree.journal(), L"S"));
    squatter->onCreate(CS_RCPtr<CS_Component*>(tree.root()), 200, L"S", nullptr, nullptr);
    squatter->initialize();
    tree.exchange(tree.root().get(), CS_REQ_CREATE_CLASS_FACTORY,
                  hexBytes("81 48 " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00"));
    EXPECT_EQ(tree.root()->getChildComponent(200).get(), squatter.get());
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"Situation 11058")) << tree.scope().log();
}

// A host that releases the root and then asks it for a class factory: the
// released root takes no child, which nothing would release again (the two
// would keep each other alive).
TEST(ComponentRequests, AReleasedComponentTakesNoNewFactory) {
    TestHostTree tree(1);
    tree.exchange(tree.root().get(), CS_REQ_RELEASE);
    tree.exchange(tree.root().get(), CS_REQ_CREATE_CLASS_FACTORY,
                  hexBytes("81 48 " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00"));
    std::vector<int32_t> ids;
    tree.root()->enumChildren(ids);
    EXPECT_TRUE(ids.empty());
}

TEST(ComponentRequests, CreateClassFactoryMovesAFactoryToThePeersId) {
    TestHostTree tree(1);
    CS_RCPtr<CS_ClassFactoryNode*> factory =
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->getId(), 1);
    // Our own 0x1001: id 1, the peer's local class (our remote one) first, our version 4.0.1.0.
    EXPECT_EQ(toHex(tree.pair().toHost().take()),
              toHex(hexBytes("40 00 A0 01 01 " DISPLAY_S " " DISPLAY_C " 00 04 00 00 00 01 00 00")));

    // The host made its factory of the same pair under 300 (82 2C): the peer's id wins.
    tree.exchange(tree.root().get(), CS_REQ_CREATE_CLASS_FACTORY,
                  hexBytes("82 2C " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00"));
    EXPECT_EQ(factory->getId(), 300);
    EXPECT_EQ(tree.root()->getChildComponent(300).get(), factory.get());
    EXPECT_FALSE(hasChild(*tree.root().get(), 1));
    // The same id again changes nothing and sends nothing.
    EXPECT_TRUE(tree.exchange(tree.root().get(), CS_REQ_CREATE_CLASS_FACTORY,
                              hexBytes("82 2C " DISPLAY_C " " DISPLAY_S " 00 04 00 00 00 01 00 00"))
                    .empty());
    EXPECT_EQ(factory->getId(), 300);
    EXPECT_EQ(
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true).get(),
        factory.get());
}

TEST(ComponentRequests, SetProgramMonitorTakesAProgramMonitorComponent) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<CS_ProgramMonitor*> monitor(new CS_ProgramMonitor);
    monitor->onCreate(CS_RCPtr<CS_Component*>(tree.root()), 2, L"Test::Monitor", nullptr, nullptr);
    monitor->initialize();
    // The host names [2] (count 1, id 2) as A's monitor.
    EXPECT_TRUE(tree.exchange(a.get(), CS_REQ_SET_PROGRAM_MONITOR, hexBytes("01 02")).empty());
    EXPECT_EQ(a->getProgramMonitor().get(), monitor.get());
    EXPECT_EQ(tree.pair().client().failureCount(), 0);

    // And A tells the host's half which component its monitor is.
    a->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0);
    a->setProgramMonitor(monitor, 2);
    EXPECT_EQ(toHex(tree.pair().toHost().take()), toHex(hexBytes("40 01 01 A0 03 01 02")));
    EXPECT_EQ(a->getProgramMonitor().get(), monitor.get());

    // The process-wide monitor lives outside every tree: it cannot be named.
    CS_RCPtr<CS_ProgramMonitor*> outside = CS_ProgramMonitor::getProcessMonitor();
    EXPECT_THROW(a->setProgramMonitor(outside, 2), CS_Exception);
    EXPECT_EQ(a->getProgramMonitor().get(), monitor.get());
    tree.scope().clearLastError();
    EXPECT_EQ(tree.exchange(a.get(), CS_REQ_PING), hexBytes("40 01 01 A0 02 01"));

    a->setProgramMonitor(CS_RCPtr<CS_ProgramMonitor*>(), 0);
    monitor->release(CS_Component::kReleaseLocal, 5);
}

TEST(ComponentRequests, AnAnswerForAnUnknownNumberIsSkippedWhole) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    // 0x1022 for number 9, ok true: nobody waits for it.
    tree.hostSend(tree.root().get(), CS_REQ_RELEASE_CHILD_REPLY, hexBytes("09 01"));
    // The next request must still be read from its own first byte.
    EXPECT_EQ(toHex(tree.exchange(a.get(), CS_REQ_PING)), "40 01 01 A0 02 01");
    EXPECT_EQ(tree.pair().client().failureCount(), 1);
}

TEST(ComponentRequests, OwnRequestsReachTheComponentsHandler) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    std::vector<int32_t> seen;
    a->setHandler([&](CS_RequestId id, const CS_RCPtr<CS_Channel*>& channel) {
        seen.push_back(id);
        seen.push_back(channel->readInt());
    });
    // Ids between the framework's own go to the component: 0x1007 and 0x1011.
    tree.exchange(a.get(), 0x1007, hexBytes("2A"));
    tree.exchange(a.get(), 0x1011, hexBytes("2B"));
    EXPECT_EQ(seen, (std::vector<int32_t>{0x1007, 42, 0x1011, 43}));
    EXPECT_EQ(tree.pair().client().failureCount(), 0);
}

}  // namespace
