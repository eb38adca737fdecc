// The run-once release of a component: the local release of a subtree, the
// remote release by the peer's revision with its answer, its time-out, and
// releases asked for at the same time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_Component.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "Signal.h"
#include "TestHostTree.h"
#include "TimeScale.h"

using zvtest::FrameworkTestScope;
using zvtest::hexBytes;
using zvtest::RecordingComponent;
using zvtest::TestComponent;
using zvtest::TestHostTree;
using zvtest::toHex;

namespace {

// Shortens the built-in waits for one test.
class TimeScaleScope {
public:
    explicit TimeScaleScope(double factor) : m_previous(veltrane::TimeScale::get()) {
        veltrane::TimeScale::set(factor);
    }
    ~TimeScaleScope() { veltrane::TimeScale::set(m_previous); }

private:
    double m_previous;
};

// What the host's half of a parent saw of a 0x1021.
struct ReleaseSeen {
    std::atomic<int> count{0};
    std::atomic<int32_t> number{-1}, child{-1}, reason{-1};
    Signal arrived;
};

// The host's half answers 0x1021 with ok, after the gate opens when there is one;
// without an answer it only reads the request.
void hostAnswersRelease(TestComponent* half, ReleaseSeen& seen, bool answer, bool ok,
                        Signal* gate = nullptr) {
    half->onRequest(CS_REQ_RELEASE_CHILD, [half, &seen, answer, ok, gate](CS_InRequest& r) {
        CS_RCPtr<CS_Channel*> ch = r.getChannel();
        seen.number = ch->readInt();
        seen.child = ch->readInt();
        seen.reason = ch->readInt();
        r.end();
        ++seen.count;
        seen.arrived.set();
        if (!answer) return;
        if (gate != nullptr) gate->wait();
        CS_OutRequest reply(CS_RCPtr<CS_ComponentNode*>(half), ch, CS_REQ_RELEASE_CHILD_REPLY);
        ch->writeInt(seen.number);
        ch->writeByte(ok ? 1 : 0);
        reply.flush();
        reply.end();
    });
}

bool hasChild(CS_Component& parent, int32_t id) {
    std::vector<int32_t> ids;
    parent.enumChildren(ids);
    for (int32_t i : ids) {
        if (i == id) return true;
    }
    return false;
}

TEST(ComponentRelease, TheLocalReleaseTakesTheChildrenInIdOrderThenLeavesTheParent) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    // Made in the order 7, 3, 5.
    std::vector<CS_RCPtr<RecordingComponent*>> kids;
    for (int32_t id : {7, 3, 5}) {
        std::wstring name = L"C" + std::to_wstring(id);
        CS_RCPtr<RecordingComponent*> c(new RecordingComponent(tree.journal(), name));
        c->onCreate(CS_RCPtr<CS_Component*>(a), id, name.c_str(), nullptr, nullptr);
        c->initialize();
        kids.push_back(c);
    }
    CS_RCPtr<RecordingComponent*> allocated = tree.add(L"D", a.get());  // id 1 from A's manager
    size_t freedBefore = a->getIdManager()->getFreedCount();
    // While the last child goes, it is out of A already and A is still in the root.
    bool childOut = false, parentIn = false;
    kids[0]->setReleaseHook([&] {
        childOut = !hasChild(*a.get(), 7);
        parentIn = hasChild(*tree.root().get(), a->getId());
    });

    EXPECT_TRUE(a->release(CS_Component::kReleaseLocal, 13));
    EXPECT_EQ(tree.journal()->entries(),
              (std::vector<std::wstring>{L"A:release:13", L"D:release:13", L"D:released", L"C3:release:13",
                                         L"C3:released", L"C5:release:13", L"C5:released", L"C7:release:13",
                                         L"C7:released", L"A:released"}));
    EXPECT_TRUE(childOut);
    EXPECT_TRUE(parentIn);
    EXPECT_FALSE(hasChild(*tree.root().get(), a->getId()));
    EXPECT_FALSE(a->getParentComponent());
    for (auto& c : kids) EXPECT_FALSE(c->getParentComponent());
    std::vector<int32_t> left;
    EXPECT_EQ(a->enumChildren(left), 0);
    // The one id A handed out itself went back to its manager.
    EXPECT_EQ(a->getIdManager()->getFreedCount(), freedBefore + 1);
    EXPECT_TRUE(a->isSuspended());
    EXPECT_FALSE(a->getChannel(true));
    // Nothing was sent: the peer releases its own children.
    EXPECT_TRUE(tree.pair().toHost().take().empty());
}

TEST(ComponentRelease, ALeavingChildNeverTakesAReissuedId) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    // The root takes A out (and frees its id), as a parent's release does, and
    // hands the id to a new child before A itself has let go.
    int32_t id = a->getId();
    EXPECT_EQ(tree.root()->removeChild(id).get(), a.get());
    CS_RCPtr<RecordingComponent*> b(new RecordingComponent(tree.journal(), L"B"));
    b->onCreate(CS_RCPtr<CS_Component*>(tree.root()), id, L"B", nullptr, nullptr);
    b->initialize();
    EXPECT_TRUE(a->release(CS_Component::kReleaseLocal, 5));
    EXPECT_EQ(tree.root()->getChildComponent(id).get(), b.get());
}

TEST(ComponentRelease, TheRemoteReleaseWaitsForThePeersAnswer) {
    struct Case {
        const char* name;
        bool ofRoot;  // the root has no parent: its own path, child id 0
        bool peerOk;
        bool result;
    } cases[] = {{"child", false, true, true}, {"root", true, true, true}, {"refused", false, false, false}};
    for (const Case& c : cases) {
        ReleaseSeen seen;
        TestHostTree tree(4);
        CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
        hostAnswersRelease(tree.hostRoot().get(), seen, true, c.peerOk);
        tree.pair().serveHost();
        tree.pair().serveClient();
        CS_Component* released = c.ofRoot ? static_cast<CS_Component*>(tree.root().get()) : a.get();
        EXPECT_EQ(released->release(CS_Component::kReleaseBoth, 5), c.result) << c.name;
        EXPECT_EQ(seen.count.load(), 1) << c.name;
        EXPECT_EQ(seen.child.load(), c.ofRoot ? 0 : 1) << c.name;
        EXPECT_EQ(seen.reason.load(), 5) << c.name;
        EXPECT_EQ(seen.number.load(), 1) << c.name;  // the first number of the root's manager
        // The local release runs whatever the peer said.
        EXPECT_TRUE(a->isSuspended()) << c.name;
        EXPECT_FALSE(hasChild(*tree.root().get(), 1)) << c.name;
        tree.pair().stopServing();
        if (!c.result) {
            tree.scope().report();
            EXPECT_TRUE(tree.scope().logContains(L"An error occurred while releasing a A component."))
                << tree.scope().log();
        }
    }
}

TEST(ComponentRelease, TheRemoteReleaseRequestOnTheWire) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    tree.root()->setAnswersReachWaiters(false);
    EXPECT_TRUE(a->release(CS_Component::kReleaseBoth, 9));
    // 0x1021 to the parent (the root): number 1, child id 1, reason 9.
    EXPECT_EQ(toHex(tree.pair().toHost().take()), "40 00 A0 21 01 01 09");
}

TEST(ComponentRelease, APeerOfRevisionThreeIsToldWithRelease) {
    TestHostTree tree(3);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    EXPECT_TRUE(a->release(CS_Component::kReleaseBoth, 5));
    // 0x1000 to A itself, no arguments, no answer awaited.
    EXPECT_EQ(toHex(tree.pair().toHost().take()), "40 01 01 A0 00");
    EXPECT_FALSE(hasChild(*tree.root().get(), 1));
}

TEST(ComponentRelease, AnUnansweredRemoteReleaseTimesOutAndStillReleasesLocally) {
    TimeScaleScope shortWaits(0.001);  // 60000 ms -> 60 ms
    ReleaseSeen seen;
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    hostAnswersRelease(tree.hostRoot().get(), seen, false, false);
    tree.pair().serveHost();
    EXPECT_FALSE(a->release(CS_Component::kReleaseBoth, 5));
    EXPECT_EQ(seen.count.load(), 1);
    EXPECT_FALSE(hasChild(*tree.root().get(), 1));
    EXPECT_EQ(tree.journal()->entries(), (std::vector<std::wstring>{L"A:release:5", L"A:released"}));
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"Situation 11126")) << tree.scope().log();
    EXPECT_TRUE(
        tree.scope().logContains(L"An error occurred while attempting to release a remote A_s component."))
        << tree.scope().log();
    // The stored result answers every later call, whatever it asks.
    EXPECT_FALSE(a->release(CS_Component::kReleaseLocal, 13));
    EXPECT_EQ(a->getReleaseMethod()->getReleaseReason(nullptr), 5);
}

TEST(ComponentRelease, WhereTheAnswerCannotComeItIsNotAwaited) {
    // A wrong wait would take 600 ms and end false.
    TimeScaleScope shortWaits(0.01);
    ReleaseSeen seen;
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<RecordingComponent*> b = tree.add(L"B");
    hostAnswersRelease(tree.hostRoot().get(), seen, false, false);

    // On the thread that dispatches the channel: A releases itself from its own request.
    std::atomic<bool> result{false};
    a->setHandler([&](CS_RequestId, const CS_RCPtr<CS_Channel*>&) {
        result = a->release(CS_Component::kReleaseBoth, 5);
    });
    tree.hostSend(a.get(), 0x2000);
    tree.clientDispatch();
    EXPECT_TRUE(result.load());
    EXPECT_FALSE(hasChild(*tree.root().get(), a->getId()));

    // Nobody reads for a waiting thread (half duplex).
    tree.root()->setAnswersReachWaiters(false);
    EXPECT_TRUE(b->release(CS_Component::kReleaseBoth, 5));

    // Both requests went out and wait in the root's manager for their answers.
    EXPECT_EQ(tree.root()->getSyncRequestManager()->getPendingCount(), 2u);
    tree.pair().host().processAvailable();
    EXPECT_EQ(tree.hostRoot()->receivedIds(),
              (std::vector<CS_RequestId>{CS_REQ_RELEASE_CHILD, CS_REQ_RELEASE_CHILD}));
}

TEST(ComponentRelease, TheParentsReleaseCancelsAPendingRemoteRelease) {
    TimeScaleScope shortWaits(0.1);  // a missed cancellation would end after 6 s
    ReleaseSeen seen;
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    hostAnswersRelease(tree.hostRoot().get(), seen, false, false);
    tree.pair().serveHost();
    std::atomic<int> result{-1};
    std::thread releaser([&] {
        result = a->release(CS_Component::kReleaseBoth, 5) ? 1 : 0;
        tree.scope().report();  // this thread's record
    });
    ASSERT_EQ(seen.arrived.waitTimeout(5000), 0);
    // The root's release cancels what waits in its manager; A's own release is under way.
    tree.root()->release(CS_Component::kReleaseLocal, 5);
    releaser.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(tree.scope().logContains(L"Request cancelled.")) << tree.scope().log();
    EXPECT_FALSE(a->getParentComponent());
}

TEST(ComponentRelease, ConcurrentReleasesRunOnceAndShareTheResult) {
    for (bool peerOk : {true, false}) {
        ReleaseSeen seen;
        Signal gate;
        gate.reset();
        TestHostTree tree(4);
        CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
        hostAnswersRelease(tree.hostRoot().get(), seen, true, peerOk, &gate);
        tree.pair().serveHost();
        tree.pair().serveClient();
        std::atomic<int> first{-1}, second{-1};
        std::thread t1([&] { first = a->release(CS_Component::kReleaseBoth, 5) ? 1 : 0; });
        ASSERT_EQ(seen.arrived.waitTimeout(5000), 0);
        std::thread t2([&] { second = a->release(CS_Component::kReleaseBoth, 5) ? 1 : 0; });
        // Let the second caller find the release running before the peer answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.set();
        t1.join();
        t2.join();
        EXPECT_EQ(first.load(), peerOk ? 1 : 0);
        EXPECT_EQ(second.load(), first.load()) << "the second caller answers the release's own result";
        EXPECT_EQ(seen.count.load(), 1);
        tree.pair().stopServing();
    }
}

TEST(ComponentRelease, AskingForNothingLeavesTheReleaseAvailable) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    EXPECT_FALSE(a->release(0, 9));
    EXPECT_EQ(a->getReleaseMethod()->getState(), OneTimeMethod::NotRun);
    EXPECT_TRUE(a->getChannel(true));
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"Invalid execution options.")) << tree.scope().log();
    EXPECT_TRUE(a->release(CS_Component::kReleaseLocal, 13));
    EXPECT_EQ(a->getReleaseMethod()->getReleaseReason(nullptr), 13);
    // Once done, later calls answer the stored result and keep the first reason.
    EXPECT_TRUE(a->release(CS_Component::kReleaseBoth, 5));
    EXPECT_EQ(a->getReleaseMethod()->getReleaseReason(nullptr), 13);
    EXPECT_EQ(a->waitForRelease(0), 0);
    EXPECT_TRUE(tree.pair().toHost().take().empty());
}

TEST(ComponentRelease, AComponentWithNobodyToTellReleasesAtOnce) {
    FrameworkTestScope scope;
    CS_RCPtr<CS_Component*> lone(new CS_Component());
    lone->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::Lone", L"Test::Lone_s", nullptr);
    lone->initialize();
    EXPECT_EQ(lone->waitForRelease(0), -1);
    EXPECT_TRUE(lone->release(CS_Component::kReleaseBoth, 5));
    EXPECT_TRUE(lone->isSuspended());
}

}  // namespace
