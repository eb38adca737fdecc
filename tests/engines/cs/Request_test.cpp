/*
 * Drives the request classes over an in-memory pair of channels and checks both the bytes sent and
 * the calls that arrive. An outgoing request takes the channel's write side and writes a header of
 * component path and request id; the test then adds arguments, flushes and ends it. The receiving
 * side finds the component by its path and runs the handler set with onRequest, while a reply goes
 * to the request that waits for it. Failure tests compare the numeric id from failureId, where 0
 * means that nothing was thrown, or search the log for faults that are reported without an
 * exception.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "CS_Channel.h"
#include "CS_ChannelWriteLock.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "FailureId.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "Signal.h"
#include "TestComponent.h"
#include "TestHostTree.h"
#include "VeltraneException.h"

using zvtest::failureId;
using zvtest::FrameworkTestScope;
using zvtest::MemoryChannelPair;
using zvtest::TestComponent;
using zvtest::toHex;

namespace {

// Gives each test a client tree and a host tree joined by a channel pair. Both children have id 3
// under their roots, so a request sent for one is addressed by path to the other. Member order
// matters: the children are made from pair, and scope, declared first, is built before the
// channels and destroyed after them.
class RequestTest : public ::testing::Test {
protected:
    FrameworkTestScope scope;
    MemoryChannelPair pair;
    CS_RCPtr<TestComponent*> clientChild = pair.clientRoot()->addChild(3, L"Test::Child_c");
    CS_RCPtr<TestComponent*> hostChild = pair.hostRoot()->addChild(3, L"Test::Child_s");
};

TEST_F(RequestTest, AOneWayRequestReachesItsTarget) {
    int32_t argument = 0;
    // The handler refers to a local of the test, so it may run only while the test body does.
    hostChild->onRequest(0x40, [&](CS_InRequest& request) {
        argument = request.getChannel()->readInt();
        request.end();
    });
    {
        CS_OutRequest out(clientChild, 0x40);
        pair.client().writeInt(1234);
        out.flush();
        out.end();
    }
    // After 40 come the path length 01 and child 03. In a two-byte integer the low seven bits of
    // the first byte count 128 each: 80 40 is 0 * 128 + 64 = 0x40, and 89 52 is 9 * 128 + 82 =
    // 1234.
    EXPECT_EQ(toHex(pair.toHost().peek()), "40 01 03 80 40 89 52");
    EXPECT_EQ(pair.host().processAvailable(), 1);
    EXPECT_EQ(argument, 1234);
    EXPECT_EQ(hostChild->receivedIds(), std::vector<CS_RequestId>{0x40});
    EXPECT_EQ(pair.host().failureCount(), 0);
}

// The host answers request 0x41 with the sum of its two arguments.
void answerSums(const CS_RCPtr<TestComponent*>& component) {
    // Both arguments are read before the request is ended, and only then is the reply built. It is
    // made from the request, not from a component, and goes out on the channel the request came in
    // on.
    component->onRequest(0x41, [](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t a = channel->readInt();
        int32_t b = channel->readInt();
        request.end();
        CS_OutRequest reply(request);
        channel->writeInt(a + b);
        reply.flush();
        reply.end();
    });
}

// Sends two numbers and blocks until the answer is there. The reply object is tied to the outgoing
// request before the wait, and the sum is read from the shared channel before either object is
// ended. A wait that fails throws, so the read is not reached without an answer.
int32_t askSum(const CS_RCPtr<TestComponent*>& component, int32_t a, int32_t b, uint32_t timeoutMs = 5000) {
    CS_OutRequest out(component, 0x41);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeInt(a);
    channel->writeInt(b);
    CS_InRequest reply(out);
    out.waitForReply(reply, timeoutMs);
    int32_t sum = channel->readInt();
    out.end();
    reply.end();
    return sum;
}

TEST_F(RequestTest, ARequestWithAReplyOnOneThread) {
    answerSums(hostChild);
    // No host thread is serving here, so the handler has to run on this thread, somewhere inside
    // askSum.
    EXPECT_EQ(askSum(clientChild, 20, 22), 42);
    EXPECT_EQ(askSum(clientChild, -5, 5), 0);
    EXPECT_EQ(pair.host().failureCount(), 0);
    // Replies never reach a component.
    EXPECT_TRUE(clientChild->receivedIds().empty());
}

TEST_F(RequestTest, ARequestWithAReplyFromAServingHost) {
    answerSums(hostChild);
    pair.serveHost();
    std::vector<std::thread> askers;
    std::atomic<int> right{0};
    // Four threads with 25 questions each give the 100 right answers expected below. They share
    // one channel and one component, and the sums differ, so a reply given to the wrong asker
    // would usually show.
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                if (askSum(clientChild, t, i) == t + i) ++right;
            }
        });
    }
    // The askers need the host until their last answer, so serving stops only after the joins.
    for (auto& asker : askers) asker.join();
    pair.stopServing();
    EXPECT_EQ(right.load(), 100);
}

TEST_F(RequestTest, AHostRequestArrivingWhileWaitingIsDispatched) {
    // The host calls back into the client before it answers.
    int callbacks = 0;
    clientChild->onRequest(0x50, [&](CS_InRequest&) { ++callbacks; });
    hostChild->onRequest(0x41, [&](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t a = channel->readInt();
        int32_t b = channel->readInt();
        request.end();
        // Sent ahead of the reply, so the client meets 0x50 while it still waits for the answer to
        // 0x41. The test never processes the client's channel itself; the wait has to dispatch the
        // callback.
        CS_OutRequest callback(hostChild, 0x50);
        callback.flush();
        callback.end();
        CS_OutRequest reply(request);
        channel->writeInt(a * b);
        reply.flush();
        reply.end();
    });
    EXPECT_EQ(askSum(clientChild, 6, 7), 42);
    EXPECT_EQ(callbacks, 1);
}

TEST_F(RequestTest, AWaitWithoutAnswerTimesOut) {
    hostChild->onRequest(0x41, [](CS_InRequest&) {});  // never answers
    CS_OutRequest out(clientChild, 0x41);
    CS_InRequest reply(out);
    // The handler does run, as the recorded id below shows; only the reply is missing. Both
    // objects still have to be ended after the failed wait.
    EXPECT_EQ(failureId([&] { out.waitForReply(reply, 30); }), 11126);
    out.end();
    reply.end();
    EXPECT_EQ(hostChild->receivedIds(), std::vector<CS_RequestId>{0x41});
}

TEST_F(RequestTest, AReplyIsNeverHandedToAComponent) {
    pair.toHost().write({0x40, 0x01, 0x03, 0xA0, 0x02});  // 0x1002 to the child
    // A0 02 is 0x20 * 128 + 2 = 0x1002, the id of a reply. It counts as a failure and not as a
    // processed request.
    EXPECT_EQ(pair.host().processAvailable(), 0);
    EXPECT_EQ(pair.host().failureCount(), 1);  // nobody waits: "Failed to post reply."
    EXPECT_TRUE(hostChild->receivedIds().empty());
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Failed to post reply.")) << scope.log();
}

TEST_F(RequestTest, AComponentWithoutChannelCannotSend) {
    CS_RCPtr<TestComponent*> stray(new TestComponent());
    EXPECT_EQ(failureId([&] { CS_OutRequest out(stray, 1); }), 11022);
    // Suspending a parent cuts off its subtree: the child below finds no channel and fails with
    // the same id as a component that never had one.
    clientChild->setSuspended(true);
    CS_RCPtr<TestComponent*> below = clientChild->addChild(1);
    EXPECT_EQ(failureId([&] { CS_OutRequest out(below, 1); }), 11022);
    EXPECT_EQ(failureId([&] { CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(), 1); }), 3015);
    // Pushes out whatever the failed constructors might have left in the buffer, so that the empty
    // pipe proves something.
    pair.client().flush();
    EXPECT_TRUE(pair.toHost().peek().empty());
}

TEST_F(RequestTest, AFailedConstructorLeavesTheBufferAsItWas) {
    CS_RCPtr<TestComponent*> node = clientChild;
    for (int level = 1; level <= 10; ++level) node = node->addChild(level);  // eleven below the root
    pair.client().writeInt(5);                                               // a caller's pending byte
    // The constructor must cut the buffer back to where it began and not empty it, because the 05
    // written before belongs to the caller and still has to go out.
    EXPECT_EQ(failureId([&] { CS_OutRequest out(node, 1); }), 11121);
    // The write side was given back and the partial header taken back.
    EXPECT_TRUE(pair.client().startWriting(0));
    pair.client().endWriting();
    pair.client().flush();
    EXPECT_EQ(toHex(pair.toHost().take()), "05");
}

TEST_F(RequestTest, AnUnendedOutRequestIsTakenBackAndReported) {
    {
        CS_OutRequest abandoned(clientChild, 0x40);
        pair.client().writeInt(999);
    }
    EXPECT_TRUE(pair.client().startWriting(0));  // released
    pair.client().endWriting();
    {
        CS_OutRequest out(clientChild, 0x42);
        out.flush();
        out.end();
    }
    // Only the second request leaves; the half-written first one does not.
    EXPECT_EQ(toHex(pair.toHost().take()), "40 01 03 80 42");
    EXPECT_TRUE(scope.logContains(L"Situation 11125")) << scope.log();
    EXPECT_TRUE(scope.logContains(L"Test::Child_c")) << scope.log();
}

TEST_F(RequestTest, WriteLocksCountTheirHolds) {
    CS_ChannelWriteLock lock;
    lock.setChannel(pair.clientChannel());
    lock.lock(0);
    lock.lock(0);  // records 11036 and takes the side again
    EXPECT_TRUE(lock.isLocked());
    // The channel counts two holds, but the lock object remembers only that it is locked. One
    // unlock() gives back one hold and clears that state, so the other has to be returned through
    // endWriting().
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(pair.client().endWriting());   // the second hold
    EXPECT_FALSE(pair.client().endWriting());  // nothing more
    lock.unlock();                             // not locked: recorded and reported, not thrown
    EXPECT_TRUE(scope.logContains(L"CS_ChannelWriteLock::unlock")) << scope.log();
}

TEST_F(RequestTest, AWriteSideHeldElsewhereTimesOut) {
    std::atomic<bool> held{false}, done{false};
    // The hold must come from another thread, because the same thread can take the side again, as
    // the test above shows. The flag held keeps the request from starting too early, and done
    // keeps the side taken until the wait has failed.
    std::thread holder([&] {
        pair.client().startWriting(0xFFFFFFFFu);
        held = true;
        while (!done) std::this_thread::yield();
        pair.client().endWriting();
    });
    while (!held) std::this_thread::yield();
    // An ASSERT would return here with holder still joinable, and destroying a joinable
    // std::thread ends the program.
    EXPECT_EQ(failureId([&] { CS_OutRequest out(clientChild, 1, 20); }), 11034);
    done = true;
    holder.join();
}

TEST_F(RequestTest, StringsMoveToTheHeapPastTwenty) {
    // Path to child 3 and request 1, followed by 81 strings of one letter, each with its 16-bit
    // length 00 01.
    std::vector<uint8_t> bytes = {0x40, 0x01, 0x03, 0x01};
    for (int i = 0; i < 81; ++i) {
        bytes.push_back(0x00);
        bytes.push_back(0x01);
        bytes.push_back(static_cast<uint8_t>('A' + i % 26));
    }
    pair.toHost().write(bytes);
    pair.host().startReading(0);
    CS_InRequest request(pair.hostChannel());
    // The capacity starts at 20 and doubles when one more string no longer fits: string 21 makes
    // it 40, string 41 makes it 80 and string 81 makes it 160.
    struct Step {
        size_t count;
        size_t capacity;
    } steps[] = {{20, 20}, {21, 40}, {40, 40}, {41, 80}, {81, 160}};
    size_t read = 0;
    for (const auto& step : steps) {
        while (read < step.count) {
            const wchar_t* text = request.readString();
            EXPECT_EQ(text[0], static_cast<wchar_t>('A' + read % 26));
            ++read;
        }
        EXPECT_EQ(request.getStringCount(), step.count);
        EXPECT_EQ(request.getStringCapacity(), step.capacity);
    }
    request.end();
    pair.host().endReading();
}

TEST_F(RequestTest, ReadStringIntoABuffer) {
    // The size must exceed the length by two: "hello" has 5 characters, so 7 is accepted and 6
    // gives 3011.
    struct Case {
        int32_t size;
        int result;  // length, or the failure id
    } cases[] = {{7, 5}, {6, 3011}, {1, 3011}};
    for (const auto& c : cases) {
        // A path of length 00 addresses the root. The last 00 00 is an empty string for the call
        // with the null buffer.
        pair.toHost().write({0x40, 0x00, 0x01, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x00});
        CS_InRequest request(pair.hostChannel());
        wchar_t buffer[8] = {};
        int32_t length = -1;
        int id = failureId([&] { length = request.readString(buffer, c.size); });
        EXPECT_EQ(id != 0 ? id : length, c.result) << c.size;
        if (id == 0) {
            EXPECT_STREQ(buffer, L"hello");
        }
        EXPECT_EQ(failureId([&] { request.readString(nullptr, 8); }), 3015);  // the string is read anyway
        request.end();
    }
    EXPECT_TRUE(pair.toHost().peek().empty());
}

TEST_F(RequestTest, EachFlushEndsAMessage) {
    for (CS_RequestId id : {1, 2}) {
        CS_OutRequest out(clientChild, id);
        pair.client().writeInt(id * 100);
        out.flush();
        out.end();
    }
    EXPECT_EQ(pair.toHost().messageCount(), 2u);
    // 80 64 is 0 * 128 + 100 and 81 48 is 1 * 128 + 72 = 200.
    EXPECT_EQ(toHex(pair.toHost().takeMessage()), "40 01 03 01 80 64");
    EXPECT_EQ(toHex(pair.toHost().takeMessage()), "40 01 03 02 81 48");
    EXPECT_TRUE(pair.toHost().takeMessage().empty());
}

TEST_F(RequestTest, WaitingForTheReplyToWhatWasWritten) {
    answerSums(hostChild);
    pair.serveHost();
    // Without request objects the write side is taken by hand and must be given back by hand.
    // There is no flush either: waitForReply has to send what was written, or the host would never
    // answer.
    ASSERT_TRUE(pair.client().startWriting(0xFFFFFFFFu));
    pair.client().writeComponent(clientChild, 0x41);
    pair.client().writeInt(2);
    pair.client().writeInt(3);
    EXPECT_TRUE(pair.client().waitForReply(clientChild, 5000));
    EXPECT_EQ(pair.client().readInt(), 5);
    pair.client().endWriting();
    pair.stopServing();
}

TEST_F(RequestTest, AnUnendedInRequestGivesTheReadSideBack) {
    pair.toHost().write({0x40, 0x00, 0x01});
    {
        CS_InRequest request(pair.hostChannel());
        // Takes the read side without waiting. As end() is not called, giving it back and
        // recording 11378 falls to the destructor.
        request.lock(0);
        EXPECT_EQ(request.getRequestId(), 1);
    }
    EXPECT_EQ(FrameworkTestScope::lastError(), 11378);
    EXPECT_FALSE(pair.host().endReading());  // the request gave its hold back
}

TEST_F(RequestTest, EndingSetsTheCompletionSignal) {
    CS_OutRequest out(clientChild, CS_RCPtr<CS_Channel*>(pair.clientChannel()));
    CS_InRequest reply(out);
    // waitTimeout(0) only polls: it gives 258 for an unset signal and 0 for a set one. Setting it
    // first proves that the installation resets it.
    Signal done;
    done.set();
    reply.setCompletionSignal(&done);  // reset when installed
    EXPECT_EQ(done.waitTimeout(0), 258);
    reply.end();
    EXPECT_EQ(done.waitTimeout(0), 0);
    EXPECT_EQ(reply.getAnsweredRequestId(), -1);
    out.end();
}

}  // namespace
