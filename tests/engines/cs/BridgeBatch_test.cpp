#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Bridge.h"
#include "CS_BridgeChannel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "FrameworkTestScope.h"
#include "MultiChannelRequestDispatcherFactory.h"
#include "TestHostTree.h"

using namespace zvtest;

namespace {

// The connection-channel header of a batch on the in-memory channel: the full
// form (-64), the path to the peer's bridge (id 5) and request 1.
const char* const kBatchHeader = "40 01 05 01";

std::vector<uint8_t> pattern(size_t size, size_t from = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((from + i) * 7 + 3);
    return bytes;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A compact integer of the wire formats, read from bytes at pos.
int32_t compact(const std::vector<uint8_t>& b, size_t& pos) {
    uint32_t b0 = b.at(pos++);
    if ((b0 & 0x80) == 0) return static_cast<int32_t>(b0 << 25) >> 25;
    uint32_t b1 = b.at(pos++);
    uint32_t v = (b0 & 0x7F) << 7 | (b1 & 0x7F);
    if ((b1 & 0x80) == 0) return static_cast<int32_t>(v << 18) >> 18;
    uint32_t b2 = b.at(pos++);
    uint32_t b3 = b.at(pos++);
    v = v << 15 | (b2 & 0x7F) << 8 | b3;
    if ((b2 & 0x80) == 0) return static_cast<int32_t>(v << 3) >> 3;
    uint32_t b4 = b.at(pos++);
    return static_cast<int32_t>(v << 3 | (b4 & 0x07));
}

struct SentBatch {
    int32_t word;
    int32_t byteCount;
    int32_t requestCount;
    bool endsMessage;  // the channel was flushed after it
    bool operator==(const SentBatch& o) const {
        return word == o.word && byteCount == o.byteCount && requestCount == o.requestCount &&
               endsMessage == o.endsMessage;
    }
};

std::ostream& operator<<(std::ostream& out, const SentBatch& b) {
    return out << "{word 0x" << std::hex << b.word << std::dec << ", bytes " << b.byteCount << ", requests "
               << b.requestCount << (b.endsMessage ? ", flushed}" : "}");
}

// Every batch that left, message by message.
std::vector<SentBatch> sentBatches(MemoryPipe& pipe) {
    std::vector<SentBatch> batches;
    for (;;) {
        std::vector<uint8_t> message = pipe.takeMessage();
        if (message.empty()) break;
        size_t pos = 0;
        while (pos < message.size()) {
            EXPECT_EQ(toHex(std::vector<uint8_t>(message.begin() + pos, message.begin() + pos + 4)), kBatchHeader);
            pos += 4;
            SentBatch b{};
            b.word = compact(message, pos);
            b.byteCount = compact(message, pos);
            b.requestCount = compact(message, pos);
            pos += static_cast<size_t>(b.byteCount);
            b.endsMessage = pos == message.size();
            batches.push_back(b);
        }
    }
    return batches;
}

// --- the writer -----------------------------------------------------------------------

class BatchWriter : public ::testing::Test {
protected:
    void SetUp() override { channel = pair.client()->getThreadChannel(); }
    void TearDown() override {
        channel = nullptr;
        pair.shutdown();
    }

    // The channel writes count bytes of the pattern one by one (full buffers
    // leave as they fill) and flushes.
    void writeAndFlush(size_t count) {
        std::vector<uint8_t> bytes = pattern(count);
        ASSERT_TRUE(channel->startWriting(0xFFFFFFFFu));
        for (uint8_t b : bytes) channel->writeByte(b);
        channel->flush();
        channel->endWriting();
    }

    MemoryBridgePair pair{false, false};
    CS_RCPtr<CS_BridgeChannel*> channel;
};

TEST_F(BatchWriter, TwoFullBuffersAndAFlushMakeOneBatchOfThreeRoutedRequests) {
    ASSERT_EQ(channel->getId(), 0x10000001);
    writeAndFlush(8292);
    std::vector<uint8_t> p = pattern(8292);
    std::vector<uint8_t> expected =
        concat({hexBytes("40 01 05 01  00  80 80 20 7C  03"),
                hexBytes("57 88 80 80 00 01 A0 00"), std::vector<uint8_t>(p.begin(), p.begin() + 4096),
                hexBytes("57 88 80 80 00 01 A0 00"), std::vector<uint8_t>(p.begin() + 4096, p.begin() + 8192),
                hexBytes("57 88 80 80 00 01 80 64"), std::vector<uint8_t>(p.begin() + 8192, p.end())});
    std::vector<uint8_t> sent = pair.pair().toHost().takeMessage();
    EXPECT_EQ(toHex(std::vector<uint8_t>(sent.begin(), sent.begin() + 30)),
              toHex(std::vector<uint8_t>(expected.begin(), expected.begin() + 30)));
    EXPECT_TRUE(sent == expected);
    EXPECT_TRUE(pair.pair().toHost().take().empty()) << "one message only";
}

TEST_F(BatchWriter, AFlushWithNothingLeftEndsTheBatchOfTwo) {
    writeAndFlush(8192);
    std::vector<uint8_t> sent = pair.pair().toHost().takeMessage();
    ASSERT_GE(sent.size(), 10u);
    // 8208 bytes in two routed requests.
    EXPECT_EQ(toHex(std::vector<uint8_t>(sent.begin(), sent.begin() + 18)),
              "40 01 05 01 00 80 80 20 10 02 57 88 80 80 00 01 A0 00");
    EXPECT_EQ(sent.size(), 10u + 2 * (8 + 4096));
}

TEST_F(BatchWriter, AFlushWithAnEmptyBufferStillEndsTheMessage) {
    ASSERT_TRUE(channel->startWriting(0xFFFFFFFFu));
    channel->flush();
    channel->endWriting();
    // Nothing to send: no batch, and the outbound resources are free again.
    EXPECT_TRUE(pair.pair().toHost().take().empty());
    EXPECT_FALSE(pair.client()->ownsOutboundResources());
}

// Hand-overs straight to enqueue, as a bridge channel makes them: each length
// is enqueued without the end flag except the last.
struct LimitCase {
    const char* name;
    int16_t peerRevision;
    std::vector<int32_t> lengths;
    bool lastEnds;
    std::vector<SentBatch> expected;
    bool obsolete;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.name; }

class BatchLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BatchLimits, BatchesLeaveAtTheLimit) {
    const LimitCase& c = GetParam();
    MemoryBridgePair pair(false, false, c.peerRevision);
    CS_RCPtr<CS_Bridge*> bridge = pair.client();
    // The class-version exchange decides on deferred flushes.
    bridge->setClassVersions(peerVersions(c.peerRevision), 1);
    CS_RCPtr<CS_BridgeChannel*> channel = bridge->getThreadChannel();
    ASSERT_TRUE(bridge->lockOutboundResources(2));
    for (size_t i = 0; i < c.lengths.size(); ++i) {
        std::vector<uint8_t> data = pattern(static_cast<size_t>(c.lengths[i]));
        bridge->setHeaderWord(2);
        bool end = c.lastEnds && i + 1 == c.lengths.size();
        EXPECT_TRUE(bridge->enqueue(channel.get(), data.data(), c.lengths[i], end));
    }
    EXPECT_TRUE(bridge->unlockOutboundResources());
    EXPECT_EQ(sentBatches(pair.pair().toHost()), c.expected);
    pair.scope().report();
    EXPECT_EQ(pair.scope().logContains(L"CS_Bridge::enqueue () - Obsolete condition encountered."), c.obsolete);
    channel = nullptr;
    bridge = nullptr;
}

// A routed request of n bytes takes 1 (sequence) + 5 (channel id 0x10000001) +
// the length's compact size + n bytes.
constexpr int32_t kFull = 0x40000;
constexpr int32_t kFullEntry = 1 + 5 + 4 + kFull;

INSTANTIATE_TEST_SUITE_P(
    Bridge, BatchLimits,
    ::testing::Values(
        LimitCase{"ExactlyTheLimitFitsAnEmptyBatch", 4, {kFull}, true, {{2, kFullEntry, 1, true}}, false},
        LimitCase{"TheLimitAfterBytesSendsThemFirst", 1, {10, kFull}, true,
                  {{2, 17, 1, true}, {2, kFullEntry, 1, true}}, false},
        LimitCase{"DeferredFlushLeavesTheFullBatchUnflushed", 2, {10, kFull}, true,
                  {{0x10002, 17, 1, false}, {2, kFullEntry, 1, true}}, false},
        LimitCase{"ObsoleteLengthGoesAloneAndFlushes", 1, {kFull + 1}, true, {{2, kFullEntry + 1, 1, true}}, true},
        // The unflushed batch is followed, at unlock, by an empty one that flushes.
        LimitCase{"EmptyBatchFlushesAfterAnUnflushedUnlock", 4, {kFull + 1}, true,
                  {{0x10002, kFullEntry + 1, 1, false}, {2, 0, 0, true}}, true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(BatchDeferredFlush, FollowsThePeersBridgeRevision) {
    for (int16_t revision : {0, 1, 2, 4}) {
        MemoryBridgePair pair(false, false, revision);
        EXPECT_FALSE(pair.client()->isDeferredFlush());
        EXPECT_TRUE(pair.client()->setClassVersions(peerVersions(revision), 1));
        EXPECT_EQ(pair.client()->isDeferredFlush(), revision >= 2) << revision;
    }
}

// --- the reader -------------------------------------------------------------------------

// The host's batches scripted byte by byte, read by the client's bridge. A
// component 0x21 below the client's bridge takes request 7 with one compact
// argument; each case ends with a ping to the client's root, whose reply
// shows that the channel stood at the next message.
class BatchReader : public ::testing::Test {
protected:
    static constexpr int32_t kComponent = 0x21;

    void SetUp() override {
        component = ScriptedComponent::attach(CS_RCPtr<CS_Component*>(pair.client()), kComponent, L"Test::Reader");
        component->onRequest(7, [this](CS_InRequest& request) {
            int32_t value = request.getChannel()->readInt();
            request.end();
            std::lock_guard<std::mutex> guard(mutex);
            values.push_back(value);
        });
    }
    void TearDown() override {
        component = nullptr;
        pair.shutdown();
    }

    // The batch, then the ping; the client reads what came.
    void receive(const char* batchHex) {
        pair.pair().toClient().write(hexBytes(batchHex));
        pair.pair().toClient().write(hexBytes("40 00 A0 0B"));
        pair.pair().client().processAvailable();
    }
    bool pingAnswered() {
        // The reply to the root: -64, path 0, request 0x1002, the value 1.
        return waitUntil([this] { return toHex(pair.pair().toHost().peek()) == "40 00 A0 02 01"; }, 5000);
    }
    std::vector<int32_t> delivered(size_t count) {
        waitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return values.size() >= count;
        });
        std::lock_guard<std::mutex> guard(mutex);
        return values;
    }
    std::wstring log() {
        pair.scope().report();
        return pair.scope().log();
    }

    MemoryBridgePair pair{false, false};
    CS_RCPtr<ScriptedComponent*> component;
    std::mutex mutex;
    std::vector<int32_t> values;
};

TEST_F(BatchReader, AnUnknownChannelIdMakesAChannelThatTheFactorysDispatcherServes) {
    // Channel 0x20000001, request "-64 [0x21] 7 (42)" in one routed request.
    receive("40 01 05 01  02 0C 01  57 90 80 80 00 01 05  40 01 21 07 2A");
    EXPECT_EQ(delivered(1), std::vector<int32_t>{42});
    CS_RCPtr<CS_BridgeChannel*> made = pair.client()->findChannel(0x20000001);
    ASSERT_TRUE(made);
    auto* factory = dynamic_cast<veltrane::MultiChannelRequestDispatcherFactory*>(pair.client()->getListenerFactory());
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(made->getChannelListener(), static_cast<CS_ChannelListener*>(factory->getDispatcher().get()));
    EXPECT_TRUE(pingAnswered());
}

TEST_F(BatchReader, RoutedRequestsOfOneChannelAreJoined) {
    // The request split over two routed requests, with an unnumbered entry of
    // its own (sequence 0) between them.
    receive("40 01 05 01  02 14 03  57 90 80 80 00 01 02 40 01  00  57 90 80 80 00 01 03 21 07 2A");
    EXPECT_EQ(delivered(1), std::vector<int32_t>{42});
    EXPECT_TRUE(pingAnswered());
}

struct SequenceCase {
    const char* name;
    const char* batch;
    const wchar_t* warning;  // null: none
};

std::ostream& operator<<(std::ostream& out, const SequenceCase& c) { return out << c.name; }

class BatchSequences : public BatchReader, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(BatchSequences, NumberedRequestsAreDeliveredAndChecked) {
    const SequenceCase& c = GetParam();
    receive(c.batch);
    EXPECT_EQ(delivered(1), std::vector<int32_t>{42});
    EXPECT_TRUE(pingAnswered());
    const std::wstring text = log();
    if (c.warning != nullptr) {
        EXPECT_NE(text.find(c.warning), std::wstring::npos);
    } else {
        EXPECT_EQ(text.find(L"Request sequence error"), std::wstring::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, BatchSequences,
    ::testing::Values(
        SequenceCase{"Increasing", "40 01 05 01 02 13 02  05 90 80 80 00 01 02 40 01  06 90 80 80 00 01 03 21 07 2A",
                     nullptr},
        SequenceCase{"Repeated", "40 01 05 01 02 13 02  05 90 80 80 00 01 02 40 01  05 90 80 80 00 01 03 21 07 2A",
                     L"The sequence number of this request is 5. The sequence number of the last request was 5."},
        SequenceCase{"Falling", "40 01 05 01 02 13 02  05 90 80 80 00 01 02 40 01  04 90 80 80 00 01 03 21 07 2A",
                     L"The sequence number of this request is 4. The sequence number of the last request was 5."}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// Batches that break the rules: what is refused or left over is passed over
// to the end of the batch's body, so the ping after it is read as a request.
struct BrokenCase {
    const char* name;
    const char* batch;
    const wchar_t* recorded;
    bool delivers;
};

std::ostream& operator<<(std::ostream& out, const BrokenCase& c) { return out << c.name; }

class BrokenBatches : public BatchReader, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenBatches, StayAlignedWithTheConnection) {
    const BrokenCase& c = GetParam();
    receive(c.batch);
    EXPECT_TRUE(pingAnswered()) << toHex(pair.pair().toHost().peek());
    EXPECT_EQ(pair.pair().client().failureCount(), 0);
    EXPECT_NE(log().find(c.recorded), std::wstring::npos);
    if (c.delivers) {
        EXPECT_EQ(delivered(1), std::vector<int32_t>{42});
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_TRUE(values.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bridge, BrokenBatches,
    ::testing::Values(
        BrokenCase{"BytesLeftOver", "40 01 05 01 02 0F 01  57 90 80 80 00 01 05 40 01 21 07 2A  AA BB CC",
                   L"Situation 11122", true},
        BrokenCase{"MoreRequestsThanBytes", "40 01 05 01 02 02 05  00 00", L"Situation 11121", false},
        BrokenCase{"NegativeLength", "40 01 05 01 02 0C 01  57 90 80 80 00 01 7F  40 01 21 07 2A",
                   L"Situation 11121", false},
        BrokenCase{"LengthBeyondTheBody", "40 01 05 01 02 0C 01  57 90 80 80 00 01 06  40 01 21 07 2A",
                   L"Situation 11121", false},
        // The peer cannot make the bridge number a channel for it.
        BrokenCase{"ChannelIdZero", "40 01 05 01 02 08 01  57 00 05 40 01 21 07 2A", L"Situation 11021", false},
        BrokenCase{"NegativeChannelId", "40 01 05 01 02 08 01  57 7F 05 40 01 21 07 2A", L"Situation 11032",
                   false}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(BatchReaderByteCount, AByteCountItCannotTrustFailsTheRequest) {
    // Negative and oversized byte counts: the end of the batch is unknown, so
    // the request fails and the connection's recovery has to find the end.
    for (const char* batch : {"40 01 05 01 02 7F", "40 01 05 01 02 88 80 80 00 01"}) {
        MemoryBridgePair pair(false, false);
        pair.pair().toClient().write(hexBytes(batch));
        pair.pair().client().processAvailable();
        EXPECT_EQ(pair.pair().client().failureCount(), 1) << batch;
        EXPECT_EQ(pair.pair().client().lastFailureId(), CS_Bridge::kErrOutOfRange) << batch;
    }
}

TEST_F(BatchReader, ThePeerCannotOpenChannelsWithoutEnd) {
    // One routed request of length 0 for each of kMaxPeerChannels + 1 new ids.
    std::vector<uint8_t> body;
    const int32_t count = static_cast<int32_t>(CS_Bridge::kMaxPeerChannels) + 1;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t id = 0x20000001u + static_cast<uint32_t>(i);
        body.push_back(0x57);
        body.push_back(static_cast<uint8_t>(0x80 | ((id >> 25) & 0x7F)));
        body.push_back(static_cast<uint8_t>(0x80 | ((id >> 18) & 0x7F)));
        body.push_back(static_cast<uint8_t>(0x80 | ((id >> 11) & 0x7F)));
        body.push_back(static_cast<uint8_t>((id >> 3) & 0xFF));
        body.push_back(static_cast<uint8_t>(id & 0x07));
        body.push_back(0x00);
    }
    // 7175 bytes and 1025 requests, each a 2-byte compact integer.
    ASSERT_EQ(body.size(), 7175u);
    std::vector<uint8_t> batch = concat({hexBytes("40 01 05 01 02 B8 07 88 01"), body, hexBytes("40 00 A0 0B")});
    pair.pair().toClient().write(batch);
    pair.pair().client().processAvailable();
    EXPECT_EQ(pair.client()->getChannelCount(), CS_Bridge::kMaxPeerChannels);
    EXPECT_FALSE(pair.client()->findChannel(0x20000001 + count - 1));
    EXPECT_TRUE(pingAnswered());
    EXPECT_NE(log().find(L"Situation 11032"), std::wstring::npos);
}

TEST(BatchReaderRelease, OnceTheReleaseStartedBytesForNewChannelsAreDropped) {
    MemoryBridgePair pair(false, false);
    CS_RCPtr<CS_Bridge*> bridge = pair.client();
    // No channels: the release finishes at once, and the bridge leaves its parent.
    ASSERT_TRUE(bridge->release(CS_Component::kReleaseLocal, 5));
    // A batch already in hand when the release started.
    pair.pair().toClient().write(hexBytes("02 0C 01  57 90 80 80 00 01 05  40 01 21 07 2A  40 00 A0 0B"));
    CS_RCPtr<CS_Channel*> channel = pair.pair().clientChannel();
    ASSERT_TRUE(channel->startReading(1000));
    {
        CS_InRequest request(channel, CS_RCPtr<CS_ComponentNode*>(bridge), CS_Bridge::kRouteRequestsRequest);
        bridge->processRequest(request);
    }
    channel->endReading();
    EXPECT_FALSE(bridge->findChannel(0x20000001));
    // The ping still stands at the front.
    EXPECT_EQ(pair.pair().client().processAvailable(), 1);
    pair.scope().report();
    EXPECT_TRUE(pair.scope().logContains(L"Situation 11032"));
    bridge = nullptr;
}

}  // namespace
