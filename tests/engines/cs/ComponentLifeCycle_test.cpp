// Suspend, resume, refresh and the connected test over a component tree, from
// the host's requests and from the client's own sending operations.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "CS_Channel.h"
#include "CS_Component.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "TestHostTree.h"

using zvtest::FrameworkTestScope;
using zvtest::hexBytes;
using zvtest::RecordingComponent;
using zvtest::TestComponent;
using zvtest::TestHostTree;
using zvtest::toHex;

namespace {

// Root - A(1) - A1(1) - A1a(1)
//          \- A2(2)
struct Subtree {
    explicit Subtree(TestHostTree& tree)
        : a(tree.add(L"A")),
          a1(tree.add(L"A1", a.get())),
          a1a(tree.add(L"A1a", a1.get())),
          a2(tree.add(L"A2", a.get())) {}
    std::vector<RecordingComponent*> all() const { return {a.get(), a1.get(), a1a.get(), a2.get()}; }

    // The declaration order matters: members are initialized in this order, and a parent has to
    // exist before the children that are added to it.
    CS_RCPtr<RecordingComponent*> a, a1, a1a, a2;
};

// Keeps the order and any duplicates, so the size of the result counts how many components wrote
// such an entry. The length test comes first because the unsigned subtraction would wrap for a
// shorter entry.
std::vector<std::wstring> withSuffix(const std::vector<std::wstring>& entries, const std::wstring& suffix) {
    std::vector<std::wstring> out;
    for (const auto& e : entries) {
        if (e.size() >= suffix.size() && e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e);
    }
    return out;
}

// The host half answers a hook request with ok, or with ok false and the error.
void answerHook(TestComponent& half, CS_RequestId id, bool ok, int32_t error = 0) {
    // The reply is one byte for the outcome, followed by the error only after a 0. The values are
    // captured by copy, as the handler runs after this function has returned.
    half.onRequest(id, [ok, error](CS_InRequest& r) {
        r.end();
        CS_OutRequest reply(r);
        reply.getChannel()->writeByte(ok ? 1 : 0);
        if (!ok) reply.getChannel()->writeInt(error);
        reply.flush();
        reply.end();
    });
}

TEST(ComponentLifeCycle, SuspendRunsBottomUpOverTheSubtree) {
    TestHostTree tree(4);
    Subtree s(tree);
    // The answer goes back to A (path 01) under the request's own number, A0 02 being 32 * 128 + 2
    // = 0x1002, and the final 01 says it succeeded.
    EXPECT_EQ(toHex(tree.exchange(s.a.get(), CS_REQ_SUSPEND)), "40 01 01 A0 02 01");
    EXPECT_EQ(tree.journal()->entries(), (std::vector<std::wstring>{L"A1a:suspended", L"A1:suspended",
                                                                    L"A2:suspended", L"A:suspended"}));
    for (RecordingComponent* c : s.all()) {
        EXPECT_TRUE(c->isSuspended());
        // A suspended component hands out no channel, which is how its sending operations notice
        // the state.
        EXPECT_FALSE(c->getChannel(true));
    }
    // The walk goes down from the addressed component; what lies above it is untouched.
    EXPECT_FALSE(tree.root()->isSuspended());
}

TEST(ComponentLifeCycle, AFailingChildLeavesItsParentActive) {
    TestHostTree tree(4);
    Subtree s(tree);
    s.a1->failHook(L"suspend");
    // 00 reports the failure and A4 67 is the error, 36 * 128 + 103 = 4711.
    EXPECT_EQ(toHex(tree.exchange(s.a.get(), CS_REQ_SUSPEND)), "40 01 01 A0 02 00 A4 67");
    // The failure of A1 does not end the walk: its sibling is still suspended, and just the
    // ancestors of the failing component stay active.
    EXPECT_TRUE(s.a2->isSuspended());
    EXPECT_FALSE(s.a1->isSuspended());
    EXPECT_FALSE(s.a->isSuspended());
    // Writes out the record this thread has gathered, so that the log can be searched for it.
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"CS_Component::onSuspend (): localClass = A"))
        << tree.scope().log();
}

TEST(ComponentLifeCycle, ResumeRunsTopDownWithTheRoles) {
    TestHostTree tree(4);
    Subtree s(tree);
    tree.exchange(s.a.get(), CS_REQ_SUSPEND);
    // Drops the entries of the suspend, leaving just the order of the resume to compare.
    tree.journal()->clear();
    EXPECT_EQ(toHex(tree.exchange(s.a.get(), CS_REQ_RESUME, hexBytes("06"))), "40 01 01 A0 02 01");
    // The reverse of suspending: a parent's hook runs before those of its children, and the roles
    // value 6 reaches each level unchanged.
    EXPECT_EQ(tree.journal()->entries(),
              (std::vector<std::wstring>{L"A:resume:6", L"A1:resume:6", L"A1a:resume:6", L"A2:resume:6"}));
    for (RecordingComponent* c : s.all()) {
        EXPECT_FALSE(c->isSuspended());
        EXPECT_TRUE(c->getChannel(true));
    }
}

TEST(ComponentLifeCycle, AGrandchildThatCannotResumeKeepsItsAncestorsSuspended) {
    TestHostTree tree(4);
    Subtree s(tree);
    tree.exchange(s.a.get(), CS_REQ_SUSPEND);
    s.a1a->failHook(L"resume");
    // The error is the thread's last one: the "Failed to resume" message (3020, 97 4C) logged on the way up.
    EXPECT_EQ(toHex(tree.exchange(s.a.get(), CS_REQ_RESUME, hexBytes("06"))), "40 01 01 A0 02 00 97 4C");
    EXPECT_TRUE(s.a1a->isSuspended());
    // The hooks run from the top down, yet a component counts as resumed only once its children
    // have succeeded, so A1a's failure holds back A1 and A. A2 has no part in that branch and
    // resumes.
    EXPECT_TRUE(s.a1->isSuspended());
    EXPECT_TRUE(s.a->isSuspended());
    EXPECT_FALSE(s.a2->isSuspended());
    EXPECT_TRUE(
        tree.scope().logContains(L"Failed to resume Veltrane::ComponentServer::CS_Component component."))
        << tree.scope().log();
}

TEST(ComponentLifeCycle, RefreshSoloAndEventsReachEveryComponent) {
    TestHostTree tree(4);
    Subtree s(tree);
    tree.exchange(s.a.get(), CS_REQ_REFRESH);
    tree.exchange(s.a.get(), CS_REQ_SOLO_CLIENT);
    // 2A is the event number 42, which the journal entries repeat.
    tree.exchange(s.a.get(), CS_REQ_PROCESS_EVENT, hexBytes("2A"));
    EXPECT_EQ(withSuffix(tree.journal()->entries(), L":refresh").size(), 4u);
    EXPECT_EQ(withSuffix(tree.journal()->entries(), L":solo").size(), 4u);
    EXPECT_EQ(withSuffix(tree.journal()->entries(), L":event:42").size(), 4u);
}

// --- the client's own sending operations ------------------------------------------------

TEST(ComponentLifeCycle, SuspendRefreshAndSoloClientAskThePeer) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<TestComponent*> half = tree.hostHalf(a.get());
    answerHook(*half.get(), CS_REQ_SUSPEND, true);
    answerHook(*half.get(), CS_REQ_REFRESH, true);
    answerHook(*half.get(), CS_REQ_SOLO_CLIENT, false, 77);
    EXPECT_NO_THROW(a->suspend(2000));
    EXPECT_NO_THROW(a->refresh(2000));
    // A refusal becomes an exception, and the error the host sent, 77, is left as the thread's
    // last error.
    EXPECT_THROW(a->soloClient(2000), CS_Exception);
    EXPECT_EQ(FrameworkTestScope::lastError(), 77);
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"Stack Trace: CS_Component::soloClient (timeout = 2000)"))
        << tree.scope().log();
    EXPECT_EQ(half->receivedIds(),
              (std::vector<CS_RequestId>{CS_REQ_SUSPEND, CS_REQ_REFRESH, CS_REQ_SOLO_CLIENT}));
}

TEST(ComponentLifeCycle, ResumeSendsTheRolesInThePeersForm) {
    struct Case {
        int revision;
        int32_t roles;
        int32_t received;  // what the host reads: one byte below revision 3, else a compact integer
    } cases[] = {{2, 6, 1}, {2, 5, 0}, {3, 6, 6}, {4, 5, 5}, {3, 300, 300}};
    for (const Case& c : cases) {
        TestHostTree tree(c.revision);
        CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
        std::atomic<int32_t> received{-1};
        int revision = c.revision;
        tree.hostHalf(a.get())->onRequest(CS_REQ_RESUME, [&received, revision](CS_InRequest& r) {
            CS_RCPtr<CS_Channel*> ch = r.getChannel();
            // Must read in the form the client chose for this revision. Reading 82 2C as a byte
            // would leave half of the number behind.
            received = revision < 3 ? ch->readByte() : ch->readInt();
            r.end();
            CS_OutRequest reply(r);
            reply.getChannel()->writeByte(1);
            reply.flush();
            reply.end();
        });
        EXPECT_NO_THROW(a->resume(CS_Component::ClientRoles(c.roles), 2000));
        EXPECT_EQ(received.load(), c.received) << c.revision << " " << c.roles;
    }
}

TEST(ComponentLifeCycle, ProcessEventFailsWithThePeersError) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    std::atomic<int32_t> event{0};
    tree.hostHalf(a.get())->onRequest(CS_REQ_PROCESS_EVENT, [&event](CS_InRequest& r) {
        event = r.getChannel()->readInt();
        CS_OutRequest reply(r);
        reply.getChannel()->writeByte(0);
        // The error follows the 0 byte, and the client is expected to take it over as its own last
        // error.
        reply.getChannel()->writeInt(9001);
        reply.flush();
        reply.end();
    });
    EXPECT_THROW(a->processEvent(12, 2000), CS_Exception);
    EXPECT_EQ(event.load(), 12);
    EXPECT_EQ(FrameworkTestScope::lastError(), 9001);
}

// --- the connected test -------------------------------------------------------------------

TEST(ComponentLifeCycle, IsConnectedPingsAnOldPeer) {
    // Below revision 2 the test is an ordinary request and reply; from 2 on the tests below use a
    // question that the peer answers with a request of its own.
    TestHostTree tree(1);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<TestComponent*> half = tree.hostHalf(a.get());
    half->onRequest(CS_REQ_PING, [](CS_InRequest& r) {
        r.end();
        CS_OutRequest reply(r);
        reply.getChannel()->writeInt(1);
        reply.flush();
        reply.end();
    });
    EXPECT_TRUE(a->isConnected(2000));
    EXPECT_EQ(half->receivedIds(), (std::vector<CS_RequestId>{CS_REQ_PING}));
    EXPECT_GE(a->getEndTime(), a->getStartTime());
}

TEST(ComponentLifeCycle, IsConnectedWaitsForTheAnswerRequest) {
    TestHostTree tree(2);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<TestComponent*> half = tree.hostHalf(a.get());
    std::atomic<int32_t> number{0};
    TestComponent* self = half.get();  // not held by its own handler
    half->onRequest(CS_REQ_IS_CONNECTED, [&number, self](CS_InRequest& r) {
        CS_RCPtr<CS_Channel*> ch = r.getChannel();
        // The number ties the answer to the waiting call, so it is read here and sent back
        // unchanged in the answer.
        number = ch->readInt();
        r.end();
        CS_OutRequest answer(CS_RCPtr<CS_ComponentNode*>(self), ch, CS_REQ_IS_CONNECTED_REPLY);
        ch->writeInt(number);
        answer.flush();
        answer.end();
    });
    // Both sides need serving: the answer comes as a separate request, so the client has to
    // dispatch it while isConnected waits.
    tree.pair().serveHost();
    tree.pair().serveClient();
    EXPECT_TRUE(a->isConnected(5000));
    EXPECT_TRUE(a->isConnected(5000));
    EXPECT_NE(number.load(), 0);
    EXPECT_GE(a->getRoundTripTime(), 0);
    // Stops the serving threads before the list of received ids is read.
    tree.pair().stopServing();
    EXPECT_EQ(half->receivedIds(), (std::vector<CS_RequestId>{CS_REQ_IS_CONNECTED, CS_REQ_IS_CONNECTED}));
}

TEST(ComponentLifeCycle, AnUnansweredConnectedTestEndsFalseAndALateAnswerIsHarmless) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    CS_RCPtr<TestComponent*> half = tree.hostHalf(a.get());
    std::atomic<int32_t> number{0};
    // Notes the number without answering. No thread serves the host in this test, so the question
    // stays in the pipe until the host is told to process it.
    half->onRequest(CS_REQ_IS_CONNECTED, [&number](CS_InRequest& r) { number = r.getChannel()->readInt(); });
    EXPECT_FALSE(a->isConnected(30));
    tree.scope().report();
    EXPECT_TRUE(tree.scope().logContains(L"Situation 11126")) << tree.scope().log();
    EXPECT_TRUE(tree.scope().logContains(L"Stack Trace: CS_Component::isConnected ()")) << tree.scope().log();

    // The host reads the question only now and answers after the client gave up.
    tree.pair().host().processAvailable();
    ASSERT_NE(number.load(), 0);
    // Builds the answer by hand: A0 20 is 32 * 128 + 32, request 0x1020, addressed to A.
    std::vector<uint8_t> late = hexBytes("40 01 01 A0 20");
    // One byte is enough only for a number up to 63; from 64 on the compact form takes two, as in
    // 80 64 for 100.
    late.push_back(static_cast<uint8_t>(number.load()));
    tree.pair().toClient().write(late);
    tree.pair().toClient().endMessage();
    tree.scope().clearLog();
    // The message is dispatched normally, but its number no longer has a waiter, so it ends in a
    // log entry.
    EXPECT_EQ(tree.clientDispatch(), 1);
    EXPECT_TRUE(tree.scope().logContains(L"Failed to signal completion of isConnected request."))
        << tree.scope().log();
}

TEST(ComponentLifeCycle, ASuspendedComponentIsNotConnectedAndAsksNothing) {
    TestHostTree tree(4);
    CS_RCPtr<RecordingComponent*> a = tree.add(L"A");
    tree.exchange(a.get(), CS_REQ_SUSPEND);
    EXPECT_FALSE(a->isConnected(1000));
    // The answer to the suspend was already taken by exchange, so an empty pipe shows that
    // isConnected sent nothing.
    EXPECT_TRUE(tree.pair().toHost().take().empty());
}

}  // namespace
