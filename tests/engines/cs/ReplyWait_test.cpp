// Waiting for replies on a connection channel: in half-duplex mode (and on the
// reader thread) the caller reads for itself; in duplex mode the reader thread
// hands each reply over, and only one thread reads the channel at any time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ReplyQueue.h"
#include "ConnectionChannelHarness.h"
#include "FrameworkTestScope.h"
#include "TimeScale.h"

using zvtest::ConnectionChannelHarness;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

Bytes join(std::initializer_list<Bytes> parts) { return ConnectionChannelHarness::join(parts); }
Bytes compact(int32_t v) { return ConnectionChannelHarness::compact(v); }
Bytes header(int32_t id) { return ConnectionChannelHarness::header(id, {}); }
Bytes framed(const Bytes& message) { return ConnectionChannelHarness::framed(message); }
// A reply is an ordinary framed message whose request id is CS_REQ_REPLY. It does not name the
// request it answers, so the tests depend on who is waiting when it arrives.
Bytes reply(int32_t value) { return framed(join({header(CS_REQ_REPLY), compact(value)})); }
Bytes request7(int32_t value) { return framed(join({header(7), compact(value)})); }

// Polls until the predicate holds or the time is up, and tests it at least once. The predicate
// runs on the calling thread while the reader thread works, so whatever it reads must be locked or
// atomic, as values() is.
template <class Pred>
bool eventually(Pred pred, int ms = 2000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test gets a fresh channel and plays the host itself or through std::async. Request 7 is the
// probe: its recorded integer shows that the channel still reads in step, and its recorded thread
// shows who did the reading.
class ReplyWait : public ::testing::Test {
protected:
    // Built-in waits: the hand-over 500 ms, the read side 3 s, a ring read 500 ms.
    void SetUp() override {
        veltrane::TimeScale::set(0.05);
        fresh();
    }
    void TearDown() override {
        // The harness goes while the short waits still apply; only then is the global scale put
        // back for other tests.
        m_h.reset();
        veltrane::TimeScale::set(1.0);
    }

    // A new channel whose request 7 records its integer and its thread.
    void fresh() {
        // The old channel is destroyed before the lists are cleared, because the clearing takes no
        // lock and a handler of that channel could otherwise still append to them.
        m_h.reset();
        m_values.clear();
        m_threads.clear();
        m_h.reset(new ConnectionChannelHarness(true));
        m_h->connection()->onRequest(7, [this](CS_InRequest& request) {
            // Reads before taking the mutex, so a read that has to wait for input does not block
            // values() and threads(). Both lists then grow under one lock, so a value that can be
            // seen has its thread at the same index.
            int32_t value = request.getChannel()->readInt();
            std::lock_guard<std::mutex> guard(m_mutex);
            m_values.push_back(value);
            m_threads.push_back(pthread_self());
        });
    }

    std::vector<int32_t> values() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_values;
    }
    std::vector<pthread_t> threads() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_threads;
    }
    CS_RCPtr<CS_ComponentNode*> root() { return CS_RCPtr<CS_ComponentNode*>(m_h->connection()); }

    // Sends request id with one integer and waits for the reply; answers the
    // integer in the reply, or the thread's last error negated.
    int32_t ask(CS_RequestId id, int32_t argument, uint32_t timeoutMs, uint32_t holdMs = 0) {
        CS_OutRequest out(root(), id);
        m_h->channel().writeInt(argument);
        CS_InRequest answer(out);
        try {
            out.waitForReply(answer, timeoutMs);
        } catch (const CS_Exception&) {
            // Fetched before the two end() calls, which could otherwise replace the thread's last
            // error.
            int error = zvtest::FrameworkTestScope::lastError();
            out.end();
            answer.end();
            return -error;
        }
        if (holdMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        int32_t value = m_h->channel().readInt();
        answer.end();
        out.end();
        return value;
    }

    zvtest::FrameworkTestScope m_scope;
    std::unique_ptr<ConnectionChannelHarness> m_h;
    std::mutex m_mutex;
    std::vector<int32_t> m_values;
    std::vector<pthread_t> m_threads;
};

// --- half duplex -------------------------------------------------------------------

TEST_F(ReplyWait, HalfDuplexCallerReadsAndDispatchesForItself) {
    // The host runs on its own thread because ask() blocks the test thread. It returns its
    // findings through the future, and they are checked after the join.
    auto host = std::async(std::launch::async, [this] {
        Bytes message = m_h->hostReceiveMessage();
        // The waiter holds the mode lock: the reader thread could not switch now.
        bool switched = m_h->connection()->switchMode(CS_ChannelConnection::kDuplex, 0);
        // Request 7 comes ahead of the reply on purpose. The waiting caller has to dispatch it on
        // its own thread and then go on waiting until it gets the 42.
        m_h->hostSend(join({request7(5), reply(42)}));
        return std::make_pair(message, switched);
    });
    EXPECT_EQ(42, ask(20, 41, 5000));
    auto [message, switched] = host.get();
    // The request id 20, an empty path and the argument 41, one byte each.
    EXPECT_EQ((Bytes{0x14, 0x00, 0x29}), message);
    EXPECT_FALSE(switched);
    EXPECT_EQ(std::vector<int32_t>{5}, values());
    ASSERT_EQ(1u, threads().size());
    EXPECT_TRUE(pthread_equal(pthread_self(), threads()[0]));
    EXPECT_EQ(0, m_h->connection()->modeLockLevels());
    EXPECT_FALSE(m_h->channel().readSideHeldByCaller());
}

TEST_F(ReplyWait, HalfDuplexSilentHostEndsWithTheCallersTimeout) {
    auto start = Clock::now();
    EXPECT_EQ(-11126, ask(20, 1, 60));
    // A wide margin over the 60 ms asked for; it only shows that the caller's timeout ended the
    // wait and not some longer one.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(0, m_h->connection()->modeLockLevels());
    EXPECT_FALSE(m_h->channel().readSideHeldByCaller());
    // The mode lock is free for other threads again.
    EXPECT_TRUE(std::async(std::launch::async, [this] {
                    return m_h->connection()->switchMode(CS_ChannelConnection::kHalfDuplex, 0);
                }).get());
}

TEST_F(ReplyWait, HalfDuplexReplyWithoutWaiterIsSkipped) {
    m_h->hostSend(join({reply(1), request7(3)}));
    m_h->channel().processData();
    // Request 7 may be left for a second step or already handled in the first. Asking for
    // available input covers both, and avoids a step that would wait on an empty channel.
    if (m_h->channel().available() != 0) m_h->channel().processData();
    m_scope.report();
    EXPECT_TRUE(m_scope.logContains(L"Failed to post reply."));
    EXPECT_TRUE(m_scope.logContains(L"Protocol error recovery succeeded."));
    EXPECT_EQ(std::vector<int32_t>{3}, values());
}

// --- duplex --------------------------------------------------------------------------

TEST_F(ReplyWait, DuplexReplyIsHandedOverAndTheReaderWaitsForTheCaller) {
    m_h->startReader();
    auto host = std::async(std::launch::async, [this] {
        Bytes message = m_h->hostReceiveMessage();
        // The next request follows the reply at once.
        m_h->hostSend(join({reply(42), request7(5)}));
        return message;
    });
    CS_OutRequest out(root(), 21);
    m_h->channel().writeInt(3);
    CS_InRequest answer(out);
    out.waitForReply(answer, 5000);
    EXPECT_EQ((Bytes{0x15, 0x00, 0x03}), host.get());
    // While the caller has the reply, the reader thread reads nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(values().empty());
    EXPECT_TRUE(m_h->channel().readSideHeldByCaller());
    EXPECT_EQ(42, m_h->channel().readInt());
    // Ending the answer lets the reader thread go on; request 7 is dispatched only after this.
    answer.end();
    out.end();
    EXPECT_TRUE(eventually([this] { return values().size() == 1; }));
    EXPECT_EQ(std::vector<int32_t>{5}, values());
    EXPECT_TRUE(pthread_equal(m_h->readerThread(), threads()[0]));
    EXPECT_FALSE(m_h->readerFailed());
}

TEST_F(ReplyWait, DuplexTimeoutThenTheLateReplyIsSkipped) {
    m_h->startReader();
    EXPECT_EQ(-11126, ask(22, 1, 60));
    m_scope.report();
    EXPECT_TRUE(m_scope.logContains(
        L"Failed to receive a response to request 22 from a Test::Connection component."));
    // A waiter that timed out must have left the queue, or the late reply below would be handed to
    // a caller that is gone.
    EXPECT_EQ(0u, m_h->channel().getReplyQueue()->getWaitingCount());
    EXPECT_EQ(0, m_h->connection()->modeLockLevels());
    // Takes the unanswered request 22 off the wire before the host sends its late reply.
    m_h->hostReceiveMessage();
    m_h->hostSend(join({reply(9), request7(6)}));
    EXPECT_TRUE(eventually([this] { return values().size() == 1; }));
    EXPECT_EQ(std::vector<int32_t>{6}, values());
    EXPECT_FALSE(m_h->readerFailed());
    // The reader thread writes the messages checked next, so it is stopped before the log is
    // examined.
    m_h->stopReader();
    EXPECT_TRUE(m_scope.logContains(
        L"The Test::Connection component is no longer waiting for the reply to a request it sent."));
    EXPECT_TRUE(m_scope.logContains(L"Protocol error recovery succeeded."));
}

TEST_F(ReplyWait, DuplexSlowCallerIsNeverReadAcross) {
    m_h->startReader();
    auto host = std::async(std::launch::async, [this] {
        m_h->hostReceiveMessage();
        m_h->hostSend(join({reply(42), request7(8)}));
    });
    // The caller keeps the reply past the hand-over time: the reader thread
    // gives up on it, but waits for the read side before it skips anything.
    EXPECT_EQ(42, ask(24, 1, 5000, 700));
    host.get();
    EXPECT_TRUE(eventually([this] { return values().size() == 1; }, 5000));
    EXPECT_EQ(std::vector<int32_t>{8}, values());
    EXPECT_FALSE(m_h->readerFailed());
    m_h->stopReader();
    EXPECT_TRUE(
        m_scope.logContains(L"The Test::Connection component failed to process the response to request 24."));
    EXPECT_TRUE(m_scope.logContains(L"Protocol error recovery succeeded."));
}

TEST_F(ReplyWait, WaitOnTheReaderThreadReadsForItself) {
    m_h->startReader();
    // Zero stands for no answer yet. Both a reply and a negated error are nonzero, so the polling
    // below also stops when the wait fails.
    std::atomic<int32_t> answer{0};
    std::atomic<bool> onReader{false};
    m_h->connection()->onRequest(9, [&](CS_InRequest& request) {
        // Ends the incoming request before asking, since the nested wait reads further messages
        // from the same channel on this thread.
        request.end();
        // Stored before the answer, so it is valid as soon as the test sees a nonzero answer.
        onReader = m_h->connection()->isReaderThread();
        answer = ask(23, 2, 5000);
    });
    m_h->hostSend(framed(header(9)));
    EXPECT_EQ((Bytes{0x17, 0x00, 0x02}), m_h->hostReceiveMessage());
    // The reader thread is busy inside the handler for request 9, so request 7 can be dispatched
    // only by the nested wait, before it reaches the 77.
    m_h->hostSend(join({request7(4), reply(77)}));
    EXPECT_TRUE(eventually([&] { return answer.load() != 0; }));
    EXPECT_EQ(77, answer.load());
    EXPECT_TRUE(onReader.load());
    EXPECT_EQ(std::vector<int32_t>{4}, values());
    EXPECT_FALSE(m_h->readerFailed());
}

struct WrapperCase {
    const char* name;
    bool duplex;
};

// Runs the same exchange through the channel's own calls instead of CS_OutRequest and
// CS_InRequest. In both modes waitForReply() must return with the read side held, and the caller
// has to give back both sides.
TEST_F(ReplyWait, ComponentFormKeepsTheReadSideUntilGivenBack) {
    for (const WrapperCase& test : {WrapperCase{"half duplex", false}, WrapperCase{"duplex", true}}) {
        SCOPED_TRACE(test.name);
        // The second round needs a channel that has not been used in half-duplex mode; SetUp()
        // provides only the first one.
        fresh();
        if (test.duplex) m_h->startReader();
        auto host = std::async(std::launch::async, [this] {
            m_h->hostReceiveMessage();
            m_h->hostSend(join({reply(43), request7(9)}));
        });
        CS_ConnectionChannel& channel = m_h->channel();
        // A component's own request: header through the write side, then the wait.
        ASSERT_TRUE(channel.startWriting(CS_ConnectionChannel::kNoTimeout));
        channel.writeComponent(root(), 25);
        channel.writeInt(1);
        ASSERT_TRUE(channel.waitForReply(root(), 5000));
        host.get();
        EXPECT_TRUE(channel.readSideHeldByCaller());
        EXPECT_EQ(43, channel.readInt());
        if (test.duplex) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_TRUE(values().empty());
        }
        // What releaseChannel does.
        EXPECT_TRUE(channel.endReading());
        EXPECT_TRUE(channel.endWriting());
        if (test.duplex) {
            EXPECT_TRUE(eventually([this] { return values().size() == 1; }));
        } else {
            // With no reader thread nobody else would pick up request 9's value, so the test
            // performs that step itself.
            channel.processData();
        }
        EXPECT_EQ(std::vector<int32_t>{9}, values());
    }
}

TEST_F(ReplyWait, WaitersAreCancelledWhenTheQueueGoes) {
    // A queue of its own, separate from the channel's, so that it can be destroyed while the
    // channel stays alive.
    std::unique_ptr<CS_ReplyQueue> queue(new CS_ReplyQueue(&m_h->channel()));
    auto waiter = std::async(std::launch::async, [&] {
        CS_OutRequest out(root(), 30);
        CS_InRequest answer(out);
        bool cancelled = false;
        try {
            queue->waitForReply(out, answer, 5000);
        } catch (const CS_Exception&) {
            cancelled = true;
        }
        // Called on the waiting thread because the error was raised there.
        m_scope.report();
        return cancelled;
    });
    // The waiter must be inside the queue before the queue is destroyed. Resetting earlier would
    // leave the other thread calling through an empty pointer.
    ASSERT_TRUE(eventually([&] { return queue->getWaitingCount() == 1; }));
    queue.reset();
    EXPECT_TRUE(waiter.get());
    // The exception alone could also come from a timeout; this line shows that the wait was
    // cancelled.
    EXPECT_TRUE(m_scope.logContains(L"Request 30 from a Test::Connection component was cancelled."));
}

}  // namespace
