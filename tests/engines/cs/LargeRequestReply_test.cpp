// Requests that do not fit one buffer start to leave while they are still
// being written, so in duplex mode a fast host can answer before the caller
// waits. The reply must still reach the caller, and a request that never waits
// must not leave its reply slot behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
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

constexpr int32_t kArgumentBytes = 70000;
constexpr int kRounds = 20;

Bytes join(std::initializer_list<Bytes> parts) { return ConnectionChannelHarness::join(parts); }
Bytes compact(int32_t v) { return ConnectionChannelHarness::compact(v); }
Bytes header(int32_t id) { return ConnectionChannelHarness::header(id, {}); }
Bytes packet(uint8_t type, const Bytes& payload) { return ConnectionChannelHarness::packet(type, payload); }

template <class Pred>
bool eventually(Pred pred, int ms = 2000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The wire form of request 21 with the large argument: with framing, the
// header leaves as a packet of its own, then each 4096-byte piece, and an
// empty type-2 packet ends the message.
Bytes expectedRequest(bool framing, const Bytes& argument) {
    Bytes head = header(21);
    if (!framing) return join({head, argument});
    Bytes wire = packet(1, head);
    for (size_t offset = 0; offset < argument.size(); offset += 4096) {
        size_t n = std::min<size_t>(4096, argument.size() - offset);
        Bytes piece(argument.begin() + static_cast<std::ptrdiff_t>(offset),
                    argument.begin() + static_cast<std::ptrdiff_t>(offset + n));
        wire = join({wire, packet(1, piece)});
    }
    return join({wire, packet(2, {})});
}

enum class Form { OutRequest, Component };

struct RaceCase {
    const char* name;
    bool framing;
    Form form;
};

class LargeRequestReply : public ::testing::TestWithParam<RaceCase> {
protected:
    // The hand-over 500 ms, the read side 3 s.
    void SetUp() override {
        veltrane::TimeScale::set(0.05);
        m_h.reset(new ConnectionChannelHarness(GetParam().framing));
        m_h->connection()->onRequest(7, [this](CS_InRequest& request) {
            int32_t value = request.getChannel()->readInt();
            std::lock_guard<std::mutex> guard(m_mutex);
            m_values.push_back(value);
        });
    }
    void TearDown() override {
        m_h.reset();
        veltrane::TimeScale::set(1.0);
    }

    std::vector<int32_t> values() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_values;
    }
    CS_RCPtr<CS_ComponentNode*> root() { return CS_RCPtr<CS_ComponentNode*>(m_h->connection()); }
    Bytes framedIfOn(const Bytes& message) {
        return GetParam().framing ? ConnectionChannelHarness::framed(message) : message;
    }
    Bytes reply(int32_t value) { return framedIfOn(join({header(CS_REQ_REPLY), compact(value)})); }
    Bytes request7(int32_t value) { return framedIfOn(join({header(7), compact(value)})); }

    // No slot of any kind is left for the root: a reservation succeeds.
    bool noSlotLeft() {
        CS_ReplyQueue* queue = m_h->channel().getReplyQueue();
        if (!queue->reserve(m_h->connection().get())) return false;
        queue->withdraw(m_h->connection().get());
        return true;
    }

    zvtest::FrameworkTestScope m_scope;
    std::unique_ptr<ConnectionChannelHarness> m_h;
    std::mutex m_mutex;
    std::vector<int32_t> m_values;
};

TEST_P(LargeRequestReply, ReplyBeforeTheCallerWaitsStillReachesIt) {
    const RaceCase& test = GetParam();
    const Bytes argument = ConnectionChannelHarness::filled(kArgumentBytes, 1);
    const Bytes wire = expectedRequest(test.framing, argument);
    m_h->startReader();
    CS_ConnectionChannel& channel = m_h->channel();
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> replied{false};
        // The host answers on the request's first byte, then reads the rest.
        auto host = std::async(std::launch::async, [&] {
            Bytes first = m_h->toHost().read(1);
            m_h->hostSend(reply(round));
            replied = true;
            Bytes rest = m_h->toHost().read(wire.size() - first.size());
            return join({first, rest});
        });
        int32_t answer = 0;
        if (test.form == Form::OutRequest) {
            CS_OutRequest out(root(), 21);
            channel.write(argument.data(), kArgumentBytes);
            // The reader thread has taken the reply in before anyone waits for it.
            ASSERT_TRUE(eventually([&] { return replied.load() && m_h->toClient().available() == 0; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            CS_InRequest in(out);
            out.waitForReply(in, 2000);
            answer = channel.readInt();
            in.end();
            out.end();
        } else {
            ASSERT_TRUE(channel.startWriting(CS_ConnectionChannel::kNoTimeout));
            channel.writeComponent(root(), 21);
            channel.write(argument.data(), kArgumentBytes);
            ASSERT_TRUE(eventually([&] { return replied.load() && m_h->toClient().available() == 0; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(channel.waitForReply(root(), 2000));
            answer = channel.readInt();
            EXPECT_TRUE(channel.endReading());
            EXPECT_TRUE(channel.endWriting());
        }
        EXPECT_EQ(round, answer);
        ASSERT_TRUE(host.get() == wire);
        ASSERT_FALSE(m_h->readerFailed());
    }
    EXPECT_EQ(0u, channel.getReplyQueue()->getWaitingCount());
    EXPECT_TRUE(noSlotLeft());
    // The reader goes on with the next request.
    m_h->hostSend(request7(5));
    EXPECT_TRUE(eventually([this] { return values().size() == 1; }));
    EXPECT_EQ(std::vector<int32_t>{5}, values());
    m_h->stopReader();
    m_scope.report();
    EXPECT_FALSE(m_scope.logContains(L"no longer waiting"));
}

TEST_P(LargeRequestReply, RequestThatNeverWaitsLeavesNoSlot) {
    const RaceCase& test = GetParam();
    const Bytes argument = ConnectionChannelHarness::filled(kArgumentBytes, 1);
    const Bytes wire = expectedRequest(test.framing, argument);
    m_h->startReader();
    CS_ConnectionChannel& channel = m_h->channel();
    struct Ending {
        const char* name;
        bool ended;  // ended by its writer, or destroyed halfway (reported 11125)
    };
    int value = 0;
    for (const Ending& ending : {Ending{"ended", true}, Ending{"destroyed", false}}) {
        SCOPED_TRACE(ending.name);
        // Destroyed halfway, the message never gets its closing empty packet.
        const size_t count = ending.ended || !test.framing ? wire.size() : wire.size() - 5;
        auto host = std::async(std::launch::async, [&] { return m_h->toHost().read(count); });
        if (test.form == Form::OutRequest) {
            CS_OutRequest out(root(), 21);
            channel.write(argument.data(), kArgumentBytes);
            if (ending.ended) {
                out.flush();
                out.end();
            }
        } else {
            ASSERT_TRUE(channel.startWriting(CS_ConnectionChannel::kNoTimeout));
            channel.writeComponent(root(), 21);
            channel.write(argument.data(), kArgumentBytes);
            if (ending.ended) channel.flush();
            EXPECT_TRUE(channel.endWriting());
        }
        EXPECT_TRUE(host.get() == Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(count)));
        EXPECT_TRUE(noSlotLeft());
        EXPECT_EQ(0u, channel.getReplyQueue()->getWaitingCount());
        // Without framing a reply that nobody waits for ends the connection.
        if (!test.framing) continue;
        // A reply for it finds nobody and is skipped; the next request is intact.
        ++value;
        m_h->hostSend(join({reply(99), request7(value)}));
        EXPECT_TRUE(eventually([&] { return values().size() == static_cast<size_t>(value); }));
        EXPECT_FALSE(m_h->readerFailed());
    }
    EXPECT_FALSE(m_h->readerFailed());
    m_h->stopReader();
    if (!test.framing) return;
    m_scope.report();
    EXPECT_TRUE(m_scope.logContains(
        L"The Test::Connection component is no longer waiting for the reply to a request it sent."));
    EXPECT_TRUE(m_scope.logContains(L"Protocol error recovery succeeded."));
}

const RaceCase kCases[] = {
    {"FramedOutRequest", true, Form::OutRequest},
    {"PlainOutRequest", false, Form::OutRequest},
    {"FramedComponentForm", true, Form::Component},
    {"PlainComponentForm", false, Form::Component},
};

INSTANTIATE_TEST_SUITE_P(Cases, LargeRequestReply, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
