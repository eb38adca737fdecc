/*
 * Drives bridge channels over an in-memory pair of bridges and checks them from three sides: what
 * a channel writes, how routed input reaches its listener, and how a thread waits for a reply. The
 * writing tests read batch header words back from the pipe to the host. The routing tests call
 * appendInput directly, in place of a bridge that reads batches, and use a listener that counts
 * notices but leaves the bytes unread. The waiting tests send real requests to scripted
 * components, and end waits by reply, timeout, release or refusal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Bridge.h"
#include "CS_BridgeChannel.h"
#include "CS_ChannelListener.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "MultiChannelRequestDispatcher.h"
#include "TestHostTree.h"

using namespace zvtest;

namespace {

// Both the component id and kTake appear again as raw bytes in the test of the process-wide
// dispatcher, where "21 09 2A" is component 0x21, request 9 and argument 42. A change to either
// constant needs the same change in that string.
constexpr int32_t kComponent = 0x21;
constexpr CS_RequestId kEcho = 7;
constexpr CS_RequestId kNeverAnswered = 8;
constexpr CS_RequestId kTake = 9;

// Counts the notices of the channels it listens to; reads nothing.
class CountingListener : public CS_ChannelListener {
public:
    // Notices can come from a thread other than the test's, as when appendInput runs under
    // std::async, so the counts are kept under the mutex and handed out as a copy.
    int32_t dataAvailable(CS_Channel*, int32_t byteCount) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_counts.push_back(byteCount);
        return 0;
    }
    // The return value decides who destroys the channel: false leaves it to the release itself,
    // true keeps the channel in the bridge until destroyChannel is called for it.
    bool channelClosing(CS_Channel*) override {
        m_closing = true;
        return m_takesDestruction;
    }
    std::vector<int32_t> counts() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_counts;
    }
    std::atomic<bool> m_closing{false};
    // A plain bool, unlike m_closing, so a test sets it before it attaches the listener to a
    // channel.
    bool m_takesDestruction = false;

private:
    std::mutex m_mutex;
    std::vector<int32_t> m_counts;
};

std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // The product alone would repeat every 256 bytes, and whole blocks in the wrong order could go
    // unnoticed. The shifted term adds 1 for each 512 bytes: bytes 0 and 256 are both 0, but byte
    // 512 is 1. The pattern as a whole repeats only after 131072 bytes.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    return bytes;
}

// Reads count bytes from the channel as its listener would.
std::vector<uint8_t> readAll(CS_BridgeChannel& channel, size_t count) {
    // Callers ask for no more bytes than they have already appended, so the read does not depend
    // on input still to come.
    std::vector<uint8_t> bytes(count);
    EXPECT_TRUE(channel.startReading(1000));
    channel.readFully(bytes.data(), 0, static_cast<int32_t>(count));
    channel.endReading();
    return bytes;
}

// The header words of the batches on their way to the host.
std::vector<int32_t> sentWords(MemoryPipe& pipe) {
    std::vector<int32_t> words;
    for (;;) {
        std::vector<uint8_t> message = pipe.takeMessage();
        if (message.empty()) break;
        // "40 01 05 01", then the word as a one-byte compact integer.
        EXPECT_GE(message.size(), 5u);
        // Takes the word of the first batch in each message, so the result has one entry per
        // flushed message. Reading a single byte is enough for the small modes expected here (2, 3
        // and 5); a word such as 0x10002 takes several bytes and would need real decoding.
        words.push_back(message[4]);
    }
    return words;
}

// --- the writer's side -------------------------------------------------------------

struct ModeCase {
    const char* name;
    int32_t channelId;
    int32_t bridgeMode;
};

std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }

class BridgeChannelModes : public ::testing::TestWithParam<ModeCase> {};

// The two ids are neighbours on either side of a boundary: a reply on 0x20000001 must leave with
// word 5, and one on 0x20000000, one lower, with word 3. Together they pin the exact id at which
// the mode changes.
TEST_P(BridgeChannelModes, AReplyOnAPeersChannelGoesInTheBridgesMode) {
    const ModeCase& c = GetParam();
    MemoryBridgePair pair(false, false);
    auto components = pair.addComponents(kComponent);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->createBridgeChannel(c.channelId, -1);
    ASSERT_TRUE(channel->startWriting(0));
    channel->writeComponent(CS_RCPtr<CS_ComponentNode*>(components.first), 0x1002);
    channel->flush();
    channel->endWriting();
    EXPECT_EQ(sentWords(pair.pair().toHost()), std::vector<int32_t>{c.bridgeMode});
    channel = nullptr;
}

// The bridge's own id is 5: below 0x10000001.
INSTANTIATE_TEST_SUITE_P(Bridge, BridgeChannelModes,
                         ::testing::Values(ModeCase{"PeersChannel", 0x20000001, 5},
                                           ModeCase{"OwnChannel", 0x20000000, 3}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(BridgeChannel, AChangeOfModeFlushesTheEarlierMessageFirst) {
    MemoryBridgePair pair(false, false);
    auto components = pair.addComponents(kComponent);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->getThreadChannel();
    {
        // A request (mode 2) that ends without its own flush...
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(components.first), kTake);
        request.getChannel()->writeInt(1);
        request.end();
    }
    // Ending the request without a flush leaves its bytes in the channel's buffer, so the pipe
    // must still be empty. Without this check the test could not tell a late flush from one made
    // by end().
    EXPECT_TRUE(pair.pair().toHost().take().empty());
    // ...leaves under its own mode when a reply (mode 3) begins.
    ASSERT_TRUE(channel->startWriting(0));
    channel->writeComponent(CS_RCPtr<CS_ComponentNode*>(components.first), 0x1002);
    channel->flush();
    channel->endWriting();
    // As sentWords yields one word per message, two entries show that the change of mode ended the
    // first message, and that the request's bytes were not sent under the reply's mode.
    EXPECT_EQ(sentWords(pair.pair().toHost()), (std::vector<int32_t>{2, 3}));
    channel = nullptr;
}

TEST(BridgeChannel, AnEmptyBufferHandsNothingOver) {
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->getThreadChannel();
    channel->flushOutputBuffer();
    // Flushing an empty buffer must not take the bridge's outbound resources either: nothing
    // follows here that would give them back.
    EXPECT_FALSE(pair.client()->ownsOutboundResources());
    EXPECT_TRUE(pair.pair().toHost().take().empty());
    channel = nullptr;
}

// --- the routing side ----------------------------------------------------------------------

TEST(BridgeChannel, ARoutedBlockArrivesInPiecesWithANoticeAfterEach) {
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->createBridgeChannel(0x20000001, -1);
    CountingListener listener;
    channel->setChannelListener(&listener);
    std::vector<uint8_t> block = pattern(40000);
    channel->appendInput(40000, block.data());
    // Each notice carries the size of its own piece, not a running total: 16384 + 16384 + 7232 =
    // 40000. The listener reads nothing in between, so totals would have shown as 16384, 32768 and
    // 40000.
    EXPECT_EQ(listener.counts(), (std::vector<int32_t>{16384, 16384, 7232}));
    EXPECT_EQ(readAll(*channel.get(), 40000), block);
    // The channel holds a plain pointer to a listener on the stack. The listener is declared after
    // the pair and is therefore destroyed before it, so it has to be detached while it still
    // exists.
    channel->setChannelListener(nullptr);
    channel = nullptr;
}

TEST(BridgeChannel, ASlowListenerNeverHoldsUpTheRoutingThread) {
    // Three times what the ring holds, for a listener that reads nothing yet:
    // the routing thread goes on at once and nothing is lost.
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_BridgeChannel*> slow = pair.client()->createBridgeChannel(0x20000001, -1);
    CountingListener listener;
    slow->setChannelListener(&listener);
    std::vector<uint8_t> block = pattern(3 * CS_BridgeChannel::kRingSize);
    // The explicit launch policy matters: a deferred task would not start until its result was
    // asked for, and wait_for would report deferred instead of ready.
    auto routed = std::async(std::launch::async,
                             [&] { slow->appendInput(static_cast<int32_t>(block.size()), block.data()); });
    ASSERT_EQ(routed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(slow->pendingInput(), static_cast<int32_t>(block.size()));
    // The ring holds at most kRingSize - 1 bytes and the rest goes to the overflow. For a block of
    // three ring sizes that leaves 2 * kRingSize + 1 bytes there, while pendingInput counts both
    // parts.
    EXPECT_EQ(slow->getOverflowBytes(),
              static_cast<int64_t>(block.size()) - (CS_BridgeChannel::kRingSize - 1));
    // More arrives while the reader works through it: still in order.
    std::vector<uint8_t> more = pattern(1000);
    // This read makes room before the next append, so the 1000 new bytes must not overtake older
    // bytes still unread. The block has to be larger than 50000 bytes, or the unsigned subtraction
    // for the second read would wrap.
    std::vector<uint8_t> first = readAll(*slow.get(), 50000);
    slow->appendInput(1000, more.data());
    std::vector<uint8_t> rest = readAll(*slow.get(), block.size() - 50000 + 1000);
    std::vector<uint8_t> expected = block;
    expected.insert(expected.end(), more.begin(), more.end());
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_TRUE(first == expected);
    EXPECT_EQ(slow->getOverflowBytes(), 0);
    slow->setChannelListener(nullptr);
    slow = nullptr;
}

// A host that keeps sending on channels nobody reads: each channel's unread
// input is bounded, and so is the bridge's; a channel past a bound is closed
// with its input dropped, and the other channels keep working.
TEST(BridgeChannel, UnreadInputIsBoundedPerChannelAndPerBridge) {
    constexpr int64_t kMiB = int64_t{1} << 20;
    struct Case {
        const char* name;
        int channels;
        int64_t bytesPerChannel;
        int firstClosed;  // index of the first channel closed; -1: none
    } cases[] = {
        {"one channel, 100 MiB", 1, 100 * kMiB, 0},
        {"one channel below its bound", 1, 15 * kMiB, -1},
        // 15 MiB each: the fifth passes the bridge's 64 MiB.
        {"five channels, 15 MiB each", 5, 15 * kMiB, 4},
    };
    std::vector<uint8_t> piece = pattern(static_cast<size_t>(kMiB));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBridgePair pair(false, false);
        CountingListener listener;
        std::vector<CS_RCPtr<CS_BridgeChannel*>> channels;
        for (int i = 0; i < c.channels; ++i) {
            channels.push_back(pair.client()->createBridgeChannel(0x20000001 + i, -1));
            channels.back()->setChannelListener(&listener);
        }
        int64_t peak = 0;
        for (int i = 0; i < c.channels; ++i) {
            // The loop goes on appending after a channel has been closed, as a host that keeps
            // sending would. Those later pieces must be dropped too, which the zero overflow
            // checked below confirms.
            for (int64_t sent = 0; sent < c.bytesPerChannel; sent += kMiB) {
                channels[i]->appendInput(static_cast<int32_t>(kMiB), piece.data());
                EXPECT_LE(channels[i]->getOverflowBytes(), CS_BridgeChannel::kChannelQueueLimit);
                // The counter belongs to the bridge and covers all its channels, so its highest
                // value over the whole run is what must stay within the bridge's limit.
                peak = std::max<int64_t>(peak, pair.client()->getQueuedBytes()->load());
            }
        }
        EXPECT_LE(peak, CS_BridgeChannel::kBridgeQueueLimit);
        for (int i = 0; i < c.channels; ++i) {
            const bool closed = c.firstClosed >= 0 && i >= c.firstClosed;
            EXPECT_EQ(channels[i]->isClosed(), closed) << i;
            if (closed) {
                EXPECT_EQ(channels[i]->getOverflowBytes(), 0) << i;
            }
        }
        if (c.firstClosed >= 0) {
            // The space after the number keeps a longer situation number that begins with 3016
            // from matching.
            EXPECT_TRUE(pair.scope().logContains(L"Situation 3016 "));
        }
        // Another channel still carries its input, byte for byte.
        CS_RCPtr<CS_BridgeChannel*> other = pair.client()->createBridgeChannel(0x20000100, -1);
        other->setChannelListener(&listener);
        std::vector<uint8_t> small = pattern(5000);
        other->appendInput(5000, small.data());
        EXPECT_EQ(readAll(*other.get(), 5000), small);
        other->setChannelListener(nullptr);
        other = nullptr;
        // Every channel shares the one listener, and clearing the vector drops only the test's
        // handles. The bridge still knows the channels that stayed open, so they are detached
        // first.
        for (auto& channel : channels) channel->setChannelListener(nullptr);
        channels.clear();
    }
}

TEST(BridgeChannel, ANewListenerHearsOfDataAlreadyWaiting) {
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->createBridgeChannel(0x20000001, -1);
    CountingListener first;
    channel->setChannelListener(&first);
    std::vector<uint8_t> bytes = pattern(100);
    channel->appendInput(100, bytes.data());
    CountingListener second;
    // The first listener was told of the 100 bytes but read none, so they are still waiting.
    // Attaching the second returns the first and repeats the notice; without that, the new
    // listener would not learn of the data until more arrived.
    EXPECT_EQ(channel->setChannelListener(&second), &first);
    EXPECT_EQ(second.counts(), std::vector<int32_t>{100});
    channel->setChannelListener(nullptr);
    channel = nullptr;
}

TEST(BridgeChannel, DataWithoutAListenerGoesToTheProcessWideDispatcher) {
    MemoryBridgePair pair(false, false);
    auto components = pair.addComponents(kComponent);
    std::atomic<int> taken{0};
    std::thread::id on;
    components.first->onRequest(kTake, [&](CS_InRequest& request) {
        int32_t value = request.getChannel()->readInt();
        on = std::this_thread::get_id();  // before the atomic store the test waits on
        taken = value;
        request.end();
    });
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->createBridgeChannel(0x20000001, -1);
    ASSERT_EQ(channel->getChannelListener(), nullptr);
    // "-64 [0x21] 9 (42)"
    std::vector<uint8_t> request = hexBytes("40 01 21 09 2A");
    channel->appendInput(static_cast<int32_t>(request.size()), request.data());
    EXPECT_TRUE(waitUntil([&] { return taken.load() == 42; }));
    EXPECT_NE(on, std::this_thread::get_id());
    // The channel began without a listener; the arrival of data made the shared dispatcher its
    // listener, and it served the request on a thread other than the one that called appendInput.
    EXPECT_EQ(channel->getChannelListener(),
              static_cast<CS_ChannelListener*>(CS_BridgeChannel::getDefaultDispatcher().get()));
    // Made once for the process.
    EXPECT_EQ(CS_BridgeChannel::getDefaultDispatcher().get(), CS_BridgeChannel::getDefaultDispatcher().get());
    channel = nullptr;
}

TEST(BridgeChannel, AChannelReleasedWithoutListenerIsDestroyedAtOnce) {
    MemoryBridgePair pair(false, false);
    // With id 0 the bridge picks the number itself, so the test has to ask the channel for it, and
    // does so before the release detaches the channel.
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->createBridgeChannel(0, -1);
    const int32_t id = channel->getId();
    ASSERT_TRUE(pair.client()->findChannel(id));
    EXPECT_TRUE(channel->release());
    EXPECT_FALSE(pair.client()->findChannel(id));
    EXPECT_EQ(pair.client()->getClosedCount(), 1u);
    // The test's handle keeps the object alive after the bridge has destroyed the channel, but its
    // link to the bridge is gone.
    EXPECT_FALSE(channel->getBridge());
    channel = nullptr;
}

TEST(BridgeChannel, AListenerThatTakesTheChannelDestroysItItself) {
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->createBridgeChannel(0x20000001, -1);
    CountingListener listener;
    listener.m_takesDestruction = true;
    channel->setChannelListener(&listener);
    EXPECT_TRUE(channel->release());
    EXPECT_TRUE(listener.m_closing.load());
    // Still there until the listener has the bridge destroy it.
    EXPECT_TRUE(pair.client()->findChannel(0x20000001));
    EXPECT_TRUE(pair.client()->destroyChannel(0x20000001));
    EXPECT_FALSE(pair.client()->findChannel(0x20000001));
    channel = nullptr;
}

// --- reply waits ------------------------------------------------------------------------------

class BridgeChannelWaits : public ::testing::Test {
protected:
    void SetUp() override {
        components = pair.addComponents(kComponent);
        components.second->onRequest(kEcho, [](CS_InRequest& request) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            int32_t value = channel->readInt();
            request.end();
            CS_OutRequest reply(request);
            channel->writeInt(value + 1);
            // The flush is what sends the reply; end() alone would leave it in the channel's
            // buffer and the asking thread would run into its timeout.
            reply.flush();
            reply.end();
        });
        components.second->onRequest(kNeverAnswered, [this](CS_InRequest& request) {
            request.getChannel()->readInt();
            request.end();
            // Set only after the argument has been read, so a test that sees it knows that the
            // request has crossed the connection and that no reply will follow.
            arrived = true;
        });
    }
    void TearDown() override {
        components = {};
        pair.shutdown();
    }

    // Request id with one argument, and the reply's value; throws what the wait
    // throws, its situation id (before the requests' own ends record theirs) in failure.
    int32_t ask(CS_RequestId id, int32_t value, uint32_t timeoutMs = 5000,
                std::atomic<int>* failure = nullptr) {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.first), id);
        CS_RCPtr<CS_Channel*> channel = out.getChannel();
        channel->writeInt(value);
        CS_InRequest reply(out);
        try {
            // Nothing has been flushed up to here: the wait itself sends the request before it
            // blocks.
            out.waitForReply(reply, timeoutMs);
        } catch (const CS_Exception&) {
            if (failure != nullptr) *failure = FrameworkTestScope::lastError();
            throw;
        }
        int32_t answer = channel->readInt();
        reply.end();
        out.end();
        return answer;
    }

    // The flags say whether the client's and the host's side are served by a reader of their own.
    // The half-duplex tests pass false for the client, which makes the waiting thread read the
    // connection.
    MemoryBridgePair pair{true, true};
    std::pair<CS_RCPtr<ScriptedComponent*>, CS_RCPtr<ScriptedComponent*>> components;
    std::atomic<bool> arrived{false};
};

TEST_F(BridgeChannelWaits, TheReplyComesThroughTheWaitingThreadsChannel) {
    EXPECT_EQ(ask(kEcho, 41), 42);
    // A second round on the same thread uses the same channel again, so it fails if the first wait
    // left anything behind.
    EXPECT_EQ(ask(kEcho, 1), 2);
    CS_RCPtr<CS_BridgeChannel*> channel = pair.client()->getThreadChannel();
    // After the wait the channel hands its listener back.
    EXPECT_NE(channel->getChannelListener(), static_cast<CS_ChannelListener*>(channel.get()));
    EXPECT_FALSE(channel->isWaiting());
}

TEST(BridgeChannelHalfDuplex, AWaiterReadsTheConnectionItself) {
    // Nobody serves the client's side: the waiting thread reads the batches.
    MemoryBridgePair pair(false, true);
    auto components = pair.addComponents(kComponent);
    components.second->onRequest(kEcho, [](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t value = channel->readInt();
        request.end();
        CS_OutRequest reply(request);
        channel->writeInt(value * 2);
        reply.flush();
        reply.end();
    });
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.first), kEcho);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeInt(21);
    CS_InRequest reply(out);
    out.waitForReply(reply, 5000);
    EXPECT_EQ(channel->readInt(), 42);
    reply.end();
    out.end();
    components = {};
}

// A waiter that read the connection for itself gives its read side back on
// every way out, or the connection's reader would wait for it for ever.
TEST(BridgeChannelHalfDuplex, TheWaiterGivesTheReadSideBackOnEveryExit) {
    struct Case {
        const char* name;
        CS_RequestId request;
        bool answered;
    } cases[] = {{"answered", kEcho, true}, {"timed out", kNeverAnswered, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBridgePair pair(false, true);
        auto components = pair.addComponents(kComponent);
        components.second->onRequest(kEcho, [](CS_InRequest& request) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            int32_t value = channel->readInt();
            request.end();
            CS_OutRequest reply(request);
            channel->writeInt(value * 2);
            reply.flush();
            reply.end();
        });
        components.second->onRequest(kNeverAnswered, [](CS_InRequest& request) {
            request.getChannel()->readInt();
            request.end();
        });
        bool answered = false;
        {
            CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.first), c.request);
            CS_RCPtr<CS_Channel*> channel = out.getChannel();
            channel->writeInt(21);
            CS_InRequest reply(out);
            try {
                out.waitForReply(reply, c.answered ? 5000 : 100);
                answered = channel->readInt() == 42;
                reply.end();
            } catch (const CS_Exception&) {
            }
            out.end();
        }
        EXPECT_EQ(answered, c.answered);
        zvtest::MemoryChannel& connectionChannel = pair.pair().client();
        // Another thread tries to take the read side, as the connection's reader would. Success on
        // the test's own thread would prove less, because that thread did the waiting. The side is
        // given back only if it was taken.
        EXPECT_TRUE(std::async(std::launch::async, [&] {
                        bool taken = connectionChannel.startReading(0);
                        if (taken) connectionChannel.endReading();
                        return taken;
                    }).get());
        components = {};
    }
}

TEST_F(BridgeChannelWaits, ANoReplyWaitTimesOut) {
    std::atomic<int> failure{0};
    EXPECT_THROW(ask(kNeverAnswered, 1, 100, &failure), CS_Exception);
    EXPECT_EQ(failure.load(), CS_BridgeChannel::kErrTimeout);
}

TEST_F(BridgeChannelWaits, ReleasingTheChannelWakesItsWaiter) {
    // getThreadChannel depends on the calling thread, so the waiter has to pass its own channel
    // out through the promise.
    std::promise<CS_RCPtr<CS_BridgeChannel*>> channelOf;
    std::atomic<int> failure{0};
    std::thread waiter([&] {
        channelOf.set_value(pair.client()->getThreadChannel());
        try {
            ask(kNeverAnswered, 1, 10000, &failure);
        } catch (const CS_Exception&) {
        }
    });
    CS_RCPtr<CS_BridgeChannel*> channel = channelOf.get_future().get();
    // Both conditions are needed: arrived shows that the request reached the host, isWaiting that
    // the thread is inside its wait. A release before that would not test the waking of a waiter.
    ASSERT_TRUE(waitUntil([&] { return arrived.load() && channel->isWaiting(); }));
    const int32_t id = channel->getId();
    EXPECT_TRUE(channel->release());
    waiter.join();
    // The id tells the causes apart: a wait that simply ran out its 10 seconds would have recorded
    // kErrTimeout.
    EXPECT_EQ(failure.load(), CS_BridgeChannel::kErrDetached);
    // Its request has ended: the channel is gone from the bridge.
    EXPECT_FALSE(pair.client()->findChannel(id));
    channel = nullptr;
}

TEST_F(BridgeChannelWaits, ASecondWaitOnTheChannelIsRefused) {
    std::promise<CS_RCPtr<CS_BridgeChannel*>> channelOf;
    std::thread waiter([&] {
        channelOf.set_value(pair.client()->getThreadChannel());
        try {
            ask(kNeverAnswered, 1, 10000);
        } catch (const CS_Exception&) {
        }
    });
    CS_RCPtr<CS_BridgeChannel*> channel = channelOf.get_future().get();
    ASSERT_TRUE(waitUntil([&] { return arrived.load() && channel->isWaiting(); }));
    int failure = 0;
    {
        // The channel is passed explicitly, because a request made without one would use this
        // thread's own channel, where no wait is running.
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(components.first), CS_RCPtr<CS_Channel*>(channel),
                          kEcho);
        channel->writeInt(1);
        CS_InRequest reply(out);
        try {
            out.waitForReply(reply, 1000);
        } catch (const CS_Exception&) {
            failure = FrameworkTestScope::lastError();
        }
    }
    EXPECT_EQ(failure, CS_BridgeChannel::kErrWaitRunning);
    // Nothing answers the first wait, so releasing the channel is what lets join() return before
    // the 10 seconds are over.
    channel->release();
    waiter.join();
    channel = nullptr;
}

}  // namespace
