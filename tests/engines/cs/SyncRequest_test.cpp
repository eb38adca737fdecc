/*
 * Checks a request that waits for its answer, with both ends of the conversation held in one
 * process. ask() sends a numbered question, the host's handler sends the number back with a true,
 * and the client's handler passes that answer to the request manager, which finds the pending
 * request by its number and lets it read the rest. Tests can step the two sides by hand with
 * exchange() and then wait with a timeout of 0; one test serves both sides on threads instead.
 */
#include "SyncRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestComponent.h"
#include "VeltraneException.h"

using zvtest::FrameworkTestScope;
using zvtest::MemoryChannelPair;
using zvtest::TestComponent;

namespace {

constexpr CS_RequestId kAsk = 0x60;
constexpr CS_RequestId kAnswer = 0x61;

std::string toHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += b;
    }
    return out;
}

// Asks the host a question answered by request 0x61: the number and a boolean.
class AskRequest : public veltrane::SyncRequest {
public:
    AskRequest(const CS_RCPtr<CS_ComponentNode*>& component, uint32_t timeoutMs)
        : SyncRequest(component, kAsk, timeoutMs) {}
    // Runs once the number has been read and matched, so only the boolean is left for it in the
    // channel.
    void readReply(CS_InRequest& answer) override {
        answer_ = answer.getChannel()->readBoolean();
        // Throws only after the boolean has been consumed, so a failing read leaves no stray byte
        // in front of the next request.
        if (failInRead) throw CS_Exception(3012, CS_RCPtr<CS_ProgramMonitor*>());
    }
    bool answer_ = false;
    bool failInRead = false;
};

// Takes the place of readReply when no pending request matches: the argument must still leave the
// channel, or it would be read as the start of the next request.
void skipBoolean(CS_InRequest& answer) { answer.getChannel()->readBoolean(); }

class SyncRequestTest : public ::testing::Test {
protected:
    SyncRequestTest() {
        // The host answers every question with true, on the same path.
        hostChild->onRequest(kAsk, [this](CS_InRequest& request) {
            int32_t number = request.getChannel()->readInt();
            request.end();
            if (!hostAnswers) return;
            CS_OutRequest answer(hostChild, request.getChannel(), kAnswer);
            // The number goes first because the client needs it to find the request that will read
            // the boolean.
            request.getChannel()->writeInt(number);
            request.getChannel()->writeByte(1);
            answer.flush();
            answer.end();
        });
        clientChild->onRequest(kAnswer, [this](CS_InRequest& request) {
            clientChild->getSyncRequestManager()->onReply(request, &skipBoolean);
        });
    }

    CS_RCPtr<AskRequest*> ask(uint32_t timeoutMs = 5000) {
        CS_RCPtr<AskRequest*> request(new AskRequest(clientChild, timeoutMs));
        // Sends the question. A test that needs failInRead builds the request itself, so that the
        // flag is set before this step.
        request->end();
        return request;
    }
    // The host reads the question, the client reads the answer.
    void exchange() {
        // The host must go first: until it has written the answer, the client has nothing to read.
        pair.host().processAvailable();
        pair.client().processAvailable();
    }

    FrameworkTestScope scope;
    MemoryChannelPair pair;
    // Both children use number 3, so what one side sends reaches the handlers of the other.
    CS_RCPtr<TestComponent*> clientChild = pair.clientRoot()->addChild(3);
    CS_RCPtr<TestComponent*> hostChild = pair.hostRoot()->addChild(3);
    bool hostAnswers = true;
};

TEST_F(SyncRequestTest, TheNumberIsTheFirstArgument) {
    CS_RCPtr<AskRequest*> request = ask();
    EXPECT_EQ(request->getNumber(), 0x10000001u);
    EXPECT_EQ(request->getOutRequest(), nullptr);  // sent
    // The third byte is component 3, the fifth is request 0x60, and the last five are the number
    // 0x10000001 in compact form.
    EXPECT_EQ(toHex(pair.toHost().peek()), "40 01 03 80 60 88 80 80 00 01");
    exchange();
    EXPECT_EQ(request->wait(0), 0);
    EXPECT_TRUE(request->answer_);
    EXPECT_EQ(clientChild->getSyncRequestManager()->getPendingCount(), 0u);
}

TEST_F(SyncRequestTest, AnsweredAcrossThreads) {
    pair.serveHost();
    pair.serveClient();
    for (int i = 0; i < 20; ++i) {
        CS_RCPtr<AskRequest*> request = ask();
        // The answer is read on a serving thread, so answer_ may be looked at only after wait has
        // returned 0.
        EXPECT_EQ(request->wait(5000), 0);
        EXPECT_TRUE(request->answer_);
    }
    pair.stopServing();
    EXPECT_EQ(pair.client().failureCount(), 0);
}

TEST_F(SyncRequestTest, ATimedOutRequestStaysPendingUntilItsAnswer) {
    CS_RCPtr<AskRequest*> request = ask();
    // Nothing has pumped the channel yet, so 258 is the timeout result. Timing out does not
    // withdraw the request, and the same object can be waited on again.
    EXPECT_EQ(request->wait(20), 258);
    EXPECT_EQ(clientChild->getSyncRequestManager()->getPendingCount(), 1u);
    exchange();  // the late answer still completes it
    EXPECT_EQ(request->wait(0), 0);
    EXPECT_TRUE(request->answer_);
}

TEST_F(SyncRequestTest, CancelledRequestsRaise) {
    hostAnswers = false;
    CS_RCPtr<AskRequest*> first = ask();
    CS_RCPtr<AskRequest*> second = ask();
    clientChild->getSyncRequestManager()->cancelAll();
    EXPECT_EQ(clientChild->getSyncRequestManager()->getPendingCount(), 0u);
    for (AskRequest* request : {first.get(), second.get()}) {
        // Cancelling makes wait throw rather than return a code, even with a timeout of 0.
        EXPECT_THROW(request->wait(0), veltrane::Exception);
    }
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Request cancelled.")) << scope.log();
}

TEST_F(SyncRequestTest, AnAnswerForAnUnknownNumberIsSkipped) {
    int after = 0;
    clientChild->onRequest(0x62, [&](CS_InRequest&) { ++after; });
    // An answer nobody waits for, then an ordinary request.
    pair.toClient().write({0x40, 0x01, 0x03, 0x80, 0x61, 0x2A, 0x01, 0x40, 0x01, 0x03, 0x80, 0x62});
    // 0x2A is the number 42 and the 0x01 after it is the boolean. Handler 0x62 runs only if
    // exactly that one byte is skipped.
    pair.client().processAvailable();
    EXPECT_EQ(pair.client().failureCount(), 1);
    EXPECT_EQ(after, 1);  // the channel stayed in step
    EXPECT_TRUE(scope.logContains(L"Request 42 was not found.")) << scope.log();
    EXPECT_TRUE(scope.logContains(L"Failed to read the response to a request.")) << scope.log();
}

TEST_F(SyncRequestTest, AnAnswerThatCannotBeReadStillWakesTheWaiter) {
    CS_RCPtr<AskRequest*> request(new AskRequest(clientChild, 5000));
    request->failInRead = true;
    request->end();
    exchange();
    EXPECT_EQ(pair.client().failureCount(), 1);
    // A 0 says that the answer arrived, not that readReply succeeded; the failure shows only in
    // the channel's count.
    EXPECT_EQ(request->wait(0), 0);
}

TEST_F(SyncRequestTest, ConstructionFailuresLeaveNothingBehind) {
    CS_RCPtr<TestComponent*> stray(new TestComponent());
    EXPECT_THROW(AskRequest(stray, 10), veltrane::Exception);
    // The constructor threw, so an entry left here would refer to a request that no longer exists.
    EXPECT_EQ(stray->getSyncRequestManager()->getPendingCount(), 0u);
    EXPECT_THROW(AskRequest(CS_RCPtr<CS_ComponentNode*>(), 10), veltrane::Exception);
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Component is null.")) << scope.log();
    EXPECT_TRUE(scope.logContains(L"Failed to construct request 96.")) << scope.log();
}

}  // namespace
