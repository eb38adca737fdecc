// The component base: the tree, channels, logging, the peer's class versions
// and the class factories a component keeps.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_Class.h"
#include "CS_ClassFactoryNode.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_ComponentClass.h"
#include "CS_Exception.h"
#include "CS_IdManager.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "Signal.h"
#include "TestHostTree.h"

using zvtest::FrameworkTestScope;
using zvtest::hexBytes;
using zvtest::RecordingComponent;
using zvtest::TestClassFactory;
using zvtest::TestHostTree;
using zvtest::toHex;

namespace {

// Macros rather than constants, because the tests below join them to neighbouring string literals
// before hexBytes reads the result, and only literals can be joined that way.
#define DISPLAY_C "00 0F 54 65 73 74 3A 3A 44 69 73 70 6C 61 79 5F 63"
#define DISPLAY_S "00 0F 54 65 73 74 3A 3A 44 69 73 70 6C 61 79 5F 73"

// The situation id a call fails with.
template <class F>
int failureOf(F&& call) {
    // Only veltrane::Exception is caught. An exception of another type passes through and fails
    // the test instead of being turned into a number.
    try {
        call();
    } catch (const veltrane::Exception& e) {
        // An exception with id 0 names no situation itself, so the scope's last recorded error is
        // returned instead.
        return e.getId() != 0 ? e.getId() : FrameworkTestScope::lastError();
    }
    // 0 stands for a call that returned normally, which is why a test that expects success
    // compares with 0.
    return 0;
}

// Builds a component with no parent, id 0, no remote name and no class object. onCreate gives it
// its name and comes before initialize, without which the component refuses to make class
// factories.
CS_RCPtr<CS_Component*> standalone(const wchar_t* name) {
    CS_RCPtr<CS_Component*> c(new CS_Component());
    c->onCreate(CS_RCPtr<CS_Component*>(), 0, name, nullptr, nullptr);
    c->initialize();
    return c;
}

// The same two steps with a parent. onCreate also enters the new component in the parent's tree
// under the given id, so an id already in use throws here, before initialize is reached.
CS_RCPtr<CS_Component*> childOf(CS_Component* parent, int32_t id, const wchar_t* name) {
    CS_RCPtr<CS_Component*> c(new CS_Component());
    c->onCreate(CS_RCPtr<CS_Component*>(parent), id, name, nullptr, nullptr);
    c->initialize();
    return c;
}

// The ids come back signed, so an id above 0x7FFFFFFF shows up as a negative number and expected
// values need the same cast.
std::vector<int32_t> childIds(CS_Component& c) {
    std::vector<int32_t> ids;
    c.enumChildren(ids);
    return ids;
}

// --- the tree --------------------------------------------------------------------

TEST(ComponentTree, AComponentWithoutParentHasNoIdRootOrChannel) {
    FrameworkTestScope scope;
    CS_RCPtr<CS_Component*> c = standalone(L"Test::Lone");
    EXPECT_EQ(c->getId(), 0);
    EXPECT_FALSE(c->getRootComponent());
    // Having no channel is an ordinary answer: the result is empty and nothing is thrown.
    EXPECT_FALSE(c->getChannel(true));
    EXPECT_STREQ(c->getLocalClassName(), L"Test::Lone");
    EXPECT_EQ(c->getRemoteClassName(), nullptr);
    EXPECT_TRUE(c->release(3, 5));
}

TEST(ComponentTree, ChildrenAreFoundByIdAndListedAscending) {
    FrameworkTestScope scope(1, 100);
    CS_RCPtr<CS_Component*> root = standalone(L"Test::Root");
    // The children are added as 7, 3, 0x80000001, 5, so an ascending list cannot come from the
    // order of insertion. A signed comparison would put 0x80000001 first, as it is negative in an
    // int32_t.
    CS_RCPtr<CS_Component*> c7 = childOf(root.get(), 7, L"Test::C7");
    CS_RCPtr<CS_Component*> c3 = childOf(root.get(), 3, L"Test::C3");
    CS_RCPtr<CS_Component*> high = childOf(root.get(), static_cast<int32_t>(0x80000001u), L"Test::High");
    CS_RCPtr<CS_Component*> c5 = childOf(root.get(), 5, L"Test::C5");
    // Compared as unsigned numbers: 0x80000001 comes last.
    EXPECT_EQ(childIds(*root.get()), (std::vector<int32_t>{3, 5, 7, static_cast<int32_t>(0x80000001u)}));
    EXPECT_EQ(root->getChildComponent(3).get(), c3.get());
    EXPECT_EQ(c7->getRootComponent().get(), root.get());
    EXPECT_EQ(c7->getParentComponent().get(), root.get());

    // getChild treats a missing id as an error and throws.
    EXPECT_EQ(failureOf([&] { root->getChild(4); }), CS_Component::CS_ERR_CHILD_NOT_FOUND);
    // removeChild answers false for an id that has no child, and must not count that id as freed.
    // The count is taken before and compared after, so what was freed earlier does not matter.
    size_t freed = root->getIdManager()->getFreedCount();
    EXPECT_FALSE(root->removeChild(4));
    EXPECT_EQ(root->getIdManager()->getFreedCount(), freed);
    // Releasing the root empties its child list even though the children are still held by the
    // pointers in this test.
    EXPECT_TRUE(root->release(1, 5));
    EXPECT_TRUE(childIds(*root.get()).empty());
}

TEST(ComponentTree, AnIdInUseIsRefusedAndTheLiveChildStays) {
    FrameworkTestScope scope(1, 100);
    CS_RCPtr<CS_Component*> root = standalone(L"Test::Root");
    CS_RCPtr<CS_Component*> first = childOf(root.get(), 3, L"Test::First");
    CS_RCPtr<CS_Component*> second(new CS_Component());
    // The name and parent passed here must not stick: the checks below find the refused component
    // with no parent and a null name, as if onCreate had not been called.
    EXPECT_EQ(failureOf([&] {
                  second->onCreate(CS_RCPtr<CS_Component*>(root), 3, L"Test::Second", nullptr, nullptr);
              }),
              CS_Component::CS_ERR_ADD_CHILD_FAILED);
    EXPECT_EQ(root->getChildComponent(3).get(), first.get());
    // The refused component is not in any tree.
    EXPECT_FALSE(second->getParentComponent());
    EXPECT_EQ(second->getLocalClassName(), nullptr);
    // Id 0 is refused as well, with the same error as an id in use, although the only child added
    // so far sits under 3.
    EXPECT_EQ(failureOf([&] { root->addChild(second, 0); }), CS_Component::CS_ERR_ADD_CHILD_FAILED);
    // The same child under its own id again is no eviction.
    EXPECT_EQ(failureOf([&] { root->addChild(first, 3); }), 0);
    EXPECT_TRUE(root->release(1, 5));
}

TEST(ComponentTree, OnCreateTwiceKeepsTheFirstNames) {
    FrameworkTestScope scope(1, 100);
    CS_RCPtr<CS_Component*> root = standalone(L"Test::Root");
    CS_RCPtr<CS_Component*> c = childOf(root.get(), 4, L"Test::First");
    // The second call differs in parent, id and both names, so anything it overwrote would show in
    // the checks below: the name stays Test::First, the id 4 and the parent the root.
    EXPECT_EQ(
        failureOf([&] { c->onCreate(CS_RCPtr<CS_Component*>(), 9, L"Test::Second", L"Test::R", nullptr); }),
        CS_ERR_INVALID_STATE);
    EXPECT_STREQ(c->getLocalClassName(), L"Test::First");
    EXPECT_EQ(c->getId(), 4);
    EXPECT_EQ(c->getParentComponent().get(), root.get());
    CS_RCPtr<CS_Component*> unnamed(new CS_Component());
    // The local class name is required, even for a component without a parent.
    EXPECT_EQ(failureOf([&] { unnamed->onCreate(CS_RCPtr<CS_Component*>(), 0, nullptr, nullptr, nullptr); }),
              CS_ERR_NULL_ARGUMENT);
    EXPECT_TRUE(root->release(1, 5));
}

TEST(ComponentTree, ChildrenNumberFromTheirParentsRange) {
    FrameworkTestScope scope(1, 100);
    CS_RCPtr<CS_Component*> root = standalone(L"Test::Root");
    // The host grants another range: the minimum changes, the counter restarts.
    root->setIdRange(500, 600);
    // The first id handed out after the change is the new minimum itself.
    EXPECT_EQ(root->getIdManager()->allocate(), 500u);
    // Same minimum: the new maximum is ignored.
    root->setIdRange(500, 501);
    EXPECT_EQ(root->getIdManager()->getMaximum(), 600u);
    CS_RCPtr<CS_Component*> child = childOf(root.get(), 501, L"Test::Child");
    // The child was created after the range changed, and its own id manager reports the parent's
    // 500 to 600, not the range the root had at first.
    EXPECT_EQ(child->getIdManager()->getMinimum(), 500u);
    EXPECT_EQ(child->getIdManager()->getMaximum(), 600u);
    EXPECT_TRUE(root->release(1, 5));
}

TEST(ComponentTree, DestroyingAComponentWithChildrenIsRecorded) {
    FrameworkTestScope scope(1, 100);
    {
        CS_RCPtr<CS_Component*> parent = standalone(L"Test::Parent");
        // A child that does not hold its parent: the parent can go first.
        CS_RCPtr<CS_Component*> orphan = standalone(L"Test::Orphan");
        // Locals are destroyed in reverse order: the orphan's pointer goes first, then the
        // parent's, so the parent is destroyed while child 9 is still in its list. A child made
        // with childOf would hold its parent and prevent this.
        parent->addChild(orphan, 9);
    }
    // The block above ends without an exception, so the log is the place where the destructor's
    // complaint can be seen.
    EXPECT_TRUE(scope.logContains(L"Situation 3014")) << scope.log();
    EXPECT_TRUE(scope.logContains(L"Stack Trace: CS_Component::~CS_Component ()")) << scope.log();
}

TEST(ComponentTree, DispatchModes) {
    FrameworkTestScope scope;
    // Mode 5 differs from both built-in answers, 2 and 3, so the table below can tell where a mode
    // came from. The object is declared before the components, so it outlives the one that points
    // to it.
    class ModeClass : public CS_Class {
    public:
        int getDispatchMode() override { return 5; }
        CS_ComponentNode* newInstance() override { return nullptr; }
        bool release(CS_ComponentNode* component) override {
            delete component;
            return true;
        }
    } modeClass;
    CS_RCPtr<CS_Component*> plain = standalone(L"Test::Plain");
    CS_RCPtr<CS_Component*> classed(new CS_Component());
    classed->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Classed", nullptr, &modeClass);
    // CS_REQ_REPLY gives 3 with or without a class object. Another id, such as 7, gives the class
    // object's mode, here 5, or 2 if there is no class object.
    struct Case {
        CS_Component* component;
        CS_RequestId id;
        int32_t mode;
    } cases[] = {{plain.get(), CS_REQ_REPLY, 3},
                 {plain.get(), 7, 2},
                 {classed.get(), CS_REQ_REPLY, 3},
                 {classed.get(), 7, 5}};
    for (const Case& c : cases) EXPECT_EQ(c.component->getDispatchMode(c.id), c.mode) << c.id;
    // Not made by the class object: it must not be handed back to it.
    CS_RCPtr<CS_Component*> none(new CS_Component());
    // A component that has not been through onCreate answers with the default too.
    EXPECT_EQ(none->getDispatchMode(1), 2);
}

TEST(ComponentTree, SessionObjectsGoToTheComponentThatKeepsThem) {
    FrameworkTestScope scope(1, 100);
    // Accepts key 7 and refuses other keys. It overrides only the adding half, so looking an
    // object up still runs the base class code.
    class Keeper : public CS_Component {
    public:
        bool addSessionObject(int32_t key, void* object) override {
            stored = key == 7 ? object : nullptr;
            return key == 7;
        }
        void* stored = nullptr;
    };
    CS_RCPtr<Keeper*> keeper(new Keeper());
    keeper->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Keeper", nullptr, nullptr);
    keeper->initialize();
    CS_RCPtr<CS_Component*> child = childOf(keeper.get(), 1, L"Test::Child");
    int object = 0;
    // The child keeps nothing itself. The call reaches its parent, which receives the same
    // pointer, and the parent's true comes back as the child's answer.
    EXPECT_TRUE(child->addSessionObject(7, &object));
    EXPECT_EQ(keeper->stored, &object);
    void* found = nullptr;
    // No component in this chain overrides the lookup, so the object just stored is not found
    // through it.
    EXPECT_FALSE(child->findSessionObject(7, found));
    CS_RCPtr<CS_Component*> lone = standalone(L"Test::Lone");
    // With no parent to pass the object to, the base class answers false.
    EXPECT_FALSE(lone->addSessionObject(7, &object));
    keeper->release(1, 5);
    lone->release(1, 5);
}

// --- channels ---------------------------------------------------------------------------

TEST(ComponentChannels, SuspendedOrReleasingComponentsAndTheirDescendantsHaveNoChannel) {
    // The argument is the peer's revision; the version tests below read it back as the third
    // number of 4, 0, 4, 0.
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<RecordingComponent*> b = tree.add(L"B", a.get());
    EXPECT_TRUE(b->getChannel(true));
    EXPECT_EQ(tree.exchange(a.get(), CS_REQ_SUSPEND).size(), 6u);
    EXPECT_FALSE(a->getChannel(true));
    // Only the parent was suspended. The child loses its channel because the state of its
    // ancestors counts as well as its own.
    EXPECT_FALSE(b->getChannel(true));
    // An empty channel makes beginRequest return false, so a caller must check the result before
    // writing.
    EXPECT_FALSE(b->beginRequest(b->getChannel(true), 9));
    tree.exchange(a.get(), CS_REQ_RESUME, hexBytes("06"));
    EXPECT_TRUE(b->getChannel(true));
    // Release works on the component itself, and its channel is gone even though the parent has
    // been resumed.
    EXPECT_TRUE(b->release(1, 5));
    EXPECT_FALSE(b->getChannel(true));
}

TEST(ComponentChannels, BeginRequestAndReplyWriteTheHeader) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<CS_Channel*> channel = a->getChannel(true);
    ASSERT_TRUE(a->beginRequest(channel, 0x2A));
    channel->writeInt(1);
    channel->flush();
    channel->endWriting();
    // The 2A is the request id given to beginRequest, and the closing 01 is the int written after
    // the header.
    EXPECT_EQ(toHex(tree.pair().toHost().take()), "40 01 01 2A 01");
    EXPECT_FALSE(a->beginRequest(CS_RCPtr<CS_Channel*>(), 0x2A));
    EXPECT_FALSE(a->waitForReply(CS_RCPtr<CS_Channel*>(), 10));
    // A component without a parent has no connection to give a channel back to, so this throws,
    // unlike the calls above, which return false.
    EXPECT_THROW(standalone(L"Test::Lone")->releaseChannel(channel), CS_Exception);
}

// --- logging -------------------------------------------------------------------------------

TEST(ComponentLogging, MessagesBecomeSituationsOfTheProgramMonitor) {
    FrameworkTestScope scope;
    CS_RCPtr<CS_Component*> c = standalone(L"Test::Logger");
    EXPECT_EQ(c->getModuleId(), 0x80000080u);
    EXPECT_EQ(c->getProgramMonitor().get(), CS_ProgramMonitor::getProcessMonitor().get());
    // A message logged without an id is recorded as situation 3020. The warning below passes its
    // own id, 11113, which replaces it.
    c->logError(L"count %d of %s", 3, L"five");
    EXPECT_TRUE(scope.logContains(L"Situation 3020 occurred in Module 0x80000080, count 3 of five"))
        << scope.log();
    // The log is cleared between the calls so that each check can match only the text of its own
    // call.
    scope.clearLog();
    c->logWarning(11113u, L"%d", 77);
    EXPECT_TRUE(scope.logContains(L"Situation 11113 occurred in Module 0x80000080, 77")) << scope.log();
    scope.clearLog();
    // Id 0 without a format records nothing and says so.
    c->log(1, static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(scope.logContains(L"Error: 39 An error occurred in CS_Component::recordMessage"))
        << scope.log();
    c->release(3, 5);
}

// --- the peer's class versions ---------------------------------------------------------------

TEST(ComponentVersions, FoundUpTheParentChain) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<RecordingComponent*> b = tree.add(L"B", a.get());
    CS_Version v;
    // The version is asked of the grandchild, so the answer has to come from a map further up the
    // chain.
    ASSERT_TRUE(b->getClassVersion(CS_Component::kClassName, v));
    EXPECT_EQ(v, CS_Version(4, 0, 4, 0));
    // An unknown class name is an ordinary false; a null name is a caller's error and throws.
    EXPECT_FALSE(b->getClassVersion(L"Test::Unknown", v));
    EXPECT_EQ(failureOf([&] { b->getClassVersion(nullptr, v); }), CS_ERR_NULL_ARGUMENT);
    // Stored in the first map up the chain: the root's.
    EXPECT_TRUE(b->setClassVersion(L"Test::New", CS_Version(4, 0, 7, 1)));
    ASSERT_TRUE(tree.root()->getClassVersion(L"Test::New", v));
    EXPECT_EQ(v, CS_Version(4, 0, 7, 1));
    EXPECT_FALSE(b->getRemoteClassVersion(v));  // "B_s" is not known

    CS_RCPtr<CS_Component*> lone = standalone(L"Test::Lone");
    // With no map anywhere up the chain the two calls differ: reading throws, while setting
    // returns false and records situation 11062 with the class and component names.
    EXPECT_EQ(failureOf([&] { lone->getClassVersion(L"Test::New", v); }),
              CS_Component::CS_ERR_NO_VERSION_MAP);
    EXPECT_FALSE(lone->setClassVersion(L"Test::New", v));
    tree.scope().report();
    EXPECT_TRUE(
        tree.scope().logContains(L"Situation 11062 occurred in Module 0x80000080, Test::New, Test::Lone"))
        << tree.scope().log();
    lone->release(1, 5);
}

TEST(ComponentVersions, SetClassVersionsSendsThenMerges) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_ClassVersionMap map;
    map.set(L"Test::X", CS_Version(4, 0, 2, 0));
    // The second argument selects the steps: 3 sends the map to the peer and merges it, 1 merges
    // without sending, and 0 is refused with situation 11067.
    EXPECT_TRUE(a->setClassVersions(map, 3));
    EXPECT_EQ(toHex(tree.pair().toHost().take()),
              "40 01 01 A0 0C 01 00 07 54 65 73 74 3A 3A 58 00 04 00 00 00 02 00 00");
    CS_Version v;
    ASSERT_TRUE(a->getClassVersion(L"Test::X", v));
    EXPECT_EQ(v, CS_Version(4, 0, 2, 0));
    // The merge keeps the smaller revision.
    CS_ClassVersionMap newer;
    newer.set(L"Test::X", CS_Version(4, 0, 9, 0));
    EXPECT_TRUE(a->setClassVersions(newer, 1));
    // The map offered revision 9 but 2 stays, the smaller of the two.
    ASSERT_TRUE(a->getClassVersion(L"Test::X", v));
    EXPECT_EQ(v, CS_Version(4, 0, 2, 0));
    // The first take emptied the stream, so any byte found here would have come from the second
    // call.
    EXPECT_TRUE(tree.pair().toHost().take().empty());

    EXPECT_FALSE(a->setClassVersions(map, 0));
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"Situation 11067 occurred in Module 0x80000080, A, A_s"))
        << tree.scope().log();
    a->deleteClassVersionMap();
    EXPECT_FALSE(a->getClassVersionMap());
}

// --- class factories ----------------------------------------------------------------------------

TEST(ComponentFactories, OneFactoryPerPairAndOnePeerRequest) {
    TestHostTree tree(4);
    CS_RCPtr<CS_ClassFactoryNode*> first =
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->getLocalClassName(), CS_ClassFactoryNode::kClassName);
    EXPECT_STREQ(first->getRemoteClassName(), CS_ClassFactoryNode::kClassName);
    // The server class stands before the client class, the reverse of the call's arguments: the
    // request names the pair from the peer's side, where the remote class is the local one.
    EXPECT_EQ(toHex(tree.pair().toHost().take()),
              toHex(hexBytes("40 00 A0 01 01 " DISPLAY_S " " DISPLAY_C " 00 04 00 00 00 01 00 00")));
    CS_RCPtr<CS_ClassFactoryNode*> second =
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
    // The second call finds the factory by its pair of names: the same object, no further bytes to
    // the peer and still one load.
    EXPECT_EQ(second.get(), first.get());
    EXPECT_TRUE(tree.pair().toHost().take().empty());
    EXPECT_EQ(tree.factories()->loadCalls.load(), 1);
    // A factory is also a child of the component that keeps it, listed under its own id.
    EXPECT_EQ(tree.root()->getChildComponent(first->getId()).get(), first.get());

    // Without a remote class: keyed by the local class alone, no peer asked.
    CS_RCPtr<CS_ClassFactoryNode*> local =
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, nullptr, true);
    EXPECT_NE(local.get(), first.get());
    EXPECT_TRUE(tree.pair().toHost().take().empty());
    EXPECT_FALSE(local->isPeerCreated());
}

TEST(ComponentFactories, TheSendersVersionTravelsFromPeerRevisionOne) {
    // The rows differ only in the trailing version bytes, which are absent for a peer of revision
    // 0.
    struct Case {
        int revision;
        const char* bytes;
    } cases[] = {{0, "40 00 A0 01 01 " DISPLAY_S " " DISPLAY_C},
                 {1, "40 00 A0 01 01 " DISPLAY_S " " DISPLAY_C " 00 04 00 00 00 01 00 00"}};
    for (const Case& c : cases) {
        // Each row needs a tree of its own, since a factory kept from the previous row would be
        // returned without a request.
        TestHostTree tree(c.revision);
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
        EXPECT_EQ(toHex(tree.pair().toHost().take()), toHex(hexBytes(c.bytes))) << c.revision;
    }
}

TEST(ComponentFactories, AFactoryThatCannotBeMadeLeavesNothingBehind) {
    // Each row stops the making at another point: while loading, while initialising, or because
    // the peer's 4.1 does not fit the local 4.0.
    struct Case {
        const char* name;
        bool failLoad;
        bool failInitialize;
        CS_Version peerVersion;
    } cases[] = {{"load", true, false, CS_Version(4, 0, 1, 0)},
                 {"initialize", false, true, CS_Version(4, 0, 1, 0)},
                 {"incompatible", false, false, CS_Version(4, 1, 0, 0)}};
    for (const Case& c : cases) {
        TestHostTree tree(4);
        tree.factories()->failLoad = c.failLoad;
        tree.factories()->failInitialize = c.failInitialize;
        tree.root()->setClassVersion(TestHostTree::kDisplayServer, c.peerVersion);
        EXPECT_THROW(
            tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true),
            CS_Exception)
            << c.name;
        // The factory must not stay behind as a child of the root, whichever step failed.
        EXPECT_TRUE(childIds(*tree.root().get()).empty()) << c.name;
        tree.scope().report();
        EXPECT_TRUE(
            tree.scope().logContains(L"Stack Trace: CS_Component::getClassFactory (localClassName = "
                                     L"Test::Display_c, remoteClassName = Test::Display_s)"))
            << c.name << tree.scope().log();
        // Nothing is kept: the next request makes it anew.
        tree.factories()->failLoad = false;
        tree.factories()->failInitialize = false;
        // This replaces the 4.1 of the third row; for the first two rows it repeats the version
        // already set.
        tree.root()->setClassVersion(TestHostTree::kDisplayServer, CS_Version(4, 0, 1, 0));
        // Success here shows that no half-made entry is left under the pair, as such an entry
        // would block or fail the repeated request.
        EXPECT_TRUE(
            tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true))
            << c.name;
    }
}

TEST(ComponentFactories, IncompatiblePeerVersionIsRefused) {
    TestHostTree tree(4);
    tree.root()->setClassVersion(TestHostTree::kDisplayServer, CS_Version(4, 1, 0, 0));
    EXPECT_EQ(failureOf([&] {
                  tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer,
                                               true);
              }),
              CS_ERR_CLASS_INCOMPATIBLE);
    // The peer-side creation checks its arguments by itself: the 0 passed second is refused before
    // any factory is made.
    EXPECT_EQ(failureOf([&] {
                  CS_ClassFactoryNode::createClassFactoryPeer(
                      tree.root().get(), 0, TestHostTree::kDisplayClient, TestHostTree::kDisplayServer);
              }),
              CS_ERR_NULL_ARGUMENT);
}

TEST(ComponentFactories, UninitialisedComponentsKeepNoFactories) {
    FrameworkTestScope scope;
    CS_RCPtr<CS_Component*> c(new CS_Component());
    // The component has its name but initialize is deliberately left out; that is the only step
    // missing compared with standalone.
    c->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Bare", nullptr, nullptr);
    EXPECT_THROW(c->getClassFactory(L"Test::A", nullptr, true), CS_Exception);
    // EXPECT_THROW swallows the exception, so the situation is read from the scope's last error.
    EXPECT_EQ(FrameworkTestScope::lastError(), CS_ERR_INVALID_STATE);
}

// While it loads, a factory can be asked for on its own thread (a request
// dispatched during the version exchange): refused, never a wait on itself.
TEST(ComponentFactories, AskingForAFactoryStillBeingMadeOnTheSameThreadFails) {
    TestHostTree tree(4);
    // -1 tells a hook that did not run apart from 0, a nested call that succeeded.
    int nested = -1;
    tree.factories()->duringLoad = [&] {
        tree.factories()->duringLoad = nullptr;
        // The nested failure is caught inside the hook, so the load around it carries on and the
        // outer call still gets its factory.
        nested = failureOf([&] {
            tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
        });
    };
    CS_RCPtr<CS_ClassFactoryNode*> factory =
        tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
    EXPECT_TRUE(factory);
    EXPECT_EQ(nested, CS_ERR_INVALID_STATE);
}

// The version exchange of a new factory may wait for the peer: meanwhile the
// component still answers the host, and a second asker waits for the same factory.
TEST(ComponentFactories, TheComponentLockIsNotHeldWhileAFactoryLoads) {
    TestHostTree tree(1);
    auto control = tree.factories();
    // The gate holds the loading thread until the test opens it; the other signal tells the test
    // that loading has begun.
    control->gate = std::make_shared<Signal>();
    control->loading = std::make_shared<Signal>();
    // Both signals are reset before the first thread starts, so neither wait can be satisfied too
    // early.
    control->gate->reset();
    control->loading->reset();

    // Each pointer is written by one thread and read here only after that thread has been joined.
    CS_RCPtr<CS_ClassFactoryNode*> made, waited;
    std::thread maker([&] {
        made = tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
    });
    // Waiting for the load to begin makes sure that the maker is inside it before the second asker
    // and the host's request arrive.
    ASSERT_EQ(control->loading->waitTimeout(5000), 0);
    std::thread second([&] {
        waited =
            tree.root()->getClassFactory(TestHostTree::kDisplayClient, TestHostTree::kDisplayServer, true);
    });
    // The host's request for another pair needs the component's lock.
    tree.exchange(tree.root().get(), CS_REQ_CREATE_CLASS_FACTORY,
                  hexBytes("81 48 " DISPLAY_C " 00 06 54 65 73 74 3A 3A 00 04 00 00 00 01 00 00"));
    // The host chose id 200 for this factory. The cast gives null both for a missing child and for
    // one of another type, so one check covers both.
    EXPECT_NE(dynamic_cast<TestClassFactory*>(tree.root()->getChildComponent(200).get()), nullptr);

    // The gate has to open before the joins, since both threads depend on the held load coming to
    // an end.
    control->gate->set();
    maker.join();
    second.join();
    // Checked first, because two empty pointers would pass the comparison that follows.
    ASSERT_TRUE(made);
    EXPECT_EQ(waited.get(), made.get());
    EXPECT_EQ(control->loadCalls.load(), 1);
}

}  // namespace
