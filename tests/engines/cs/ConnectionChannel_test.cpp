// The connection channel's request header, its read and write sides, and its
// hold on the streams beneath it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "ConnectionChannelHarness.h"
#include "FrameworkTestScope.h"
#include "TestConnection.h"
#include "TimeScale.h"

using zvtest::ConnectionChannelHarness;
using zvtest::countOf;
using zvtest::failureOf;
using zvtest::TestComponent;
using Bytes = std::vector<uint8_t>;

namespace {

// The component at path below the root, made on the way.
CS_RCPtr<TestComponent*> grow(const CS_RCPtr<zvtest::TestConnection*>& root,
                              const std::vector<int32_t>& path) {
    // Walks down from the root, reusing children that exist and adding the rest, so growing {3,
    // 200} and then {3, 4} leaves one node 3 with two children. An empty path returns the root
    // itself.
    CS_RCPtr<TestComponent*> current(root.get());
    for (int32_t id : path) {
        CS_RCPtr<CS_ComponentNode*> child;
        try {
            // A lookup that throws counts the same as one that returns null: child stays empty and
            // the step below adds the node.
            child = current->getChild(id);
        } catch (const CS_Exception&) {
        }
        // The downcast is unchecked, so trees passed to grow must consist of TestComponent nodes.
        current = child ? CS_RCPtr<TestComponent*>(static_cast<TestComponent*>(child.get()))
                        : current->addChild(id);
    }
    return current;
}

// Runs the channel tests with the built-in waits cut to a hundredth. The scale is static state
// shared by the whole process, so TearDown puts it back to 1.0 for whatever runs next.
class ConnectionChannel : public ::testing::Test {
protected:
    void SetUp() override { veltrane::TimeScale::set(0.01); }
    void TearDown() override { veltrane::TimeScale::set(1.0); }

    zvtest::FrameworkTestScope m_scope;
};

// --- the request header -----------------------------------------------------------

TEST_F(ConnectionChannel, HeaderOnTheWire) {
    struct Case {
        const char* name;
        std::vector<int32_t> path;
        CS_RequestId id;
        // Request id, path length, then one number per level. Numbers travel in groups of seven
        // bits, highest first, with 0x80 set on all but the last byte: 200 = 1 * 128 + 72 becomes
        // 0x81 0x48. The reply id therefore takes two bytes, 0xA0 0x02, before its path length of
        // 1.
        Bytes wire;
        int failure;
    } cases[] = {
        {"the root itself", {}, 5, {0x05, 0x00}, 0},
        {"a reply to a child", {3}, CS_REQ_REPLY, {0xA0, 0x02, 0x01, 0x03}, 0},
        {"two levels, a two-byte id", {3, 200}, 7, {0x07, 0x02, 0x03, 0x81, 0x48}, 0},
        {"ten levels", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1, {0x01, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0},
        {"eleven levels write nothing", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1, {}, 3014},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ConnectionChannelHarness h(Bytes(), false);
        CS_RCPtr<TestComponent*> target = grow(h.connection(), test.path);
        // A failure of 0 stands for no exception. Ten levels is the deepest path accepted; the
        // eleventh makes the call fail with 3014.
        EXPECT_EQ(test.failure, failureOf([&] {
                      h.channel().writeComponent(CS_RCPtr<CS_ComponentNode*>(target), test.id);
                  }));
        // Flushing after a refused header too would bring out any part of it still sitting in a
        // buffer.
        h.channel().flush();
        EXPECT_EQ(test.wire, h.written());
    }
}

// The child has a parent, but its chain of parents ends at a root other than the channel's, so no
// path can be written for it. That failure (11068) is kept apart from the one for a null component
// (3015), and neither leaves a byte behind.
TEST_F(ConnectionChannel, HeaderForAComponentOutsideTheTreeFails) {
    ConnectionChannelHarness h(Bytes(), false);
    CS_RCPtr<TestComponent*> stranger(new TestComponent());
    CS_RCPtr<TestComponent*> child = stranger->addChild(4);
    EXPECT_EQ(11068, failureOf([&] { h.channel().writeComponent(CS_RCPtr<CS_ComponentNode*>(child), 1); }));
    EXPECT_EQ(3015, failureOf([&] { h.channel().writeComponent(CS_RCPtr<CS_ComponentNode*>(), 1); }));
    h.channel().flush();
    EXPECT_TRUE(h.written().empty());
}

TEST_F(ConnectionChannel, HeaderFromTheWire) {
    struct Case {
        const char* name;
        Bytes wire;  // the header, then the byte 0x55
        std::vector<int32_t> path;
        CS_RequestId id;
        int failure;
        size_t noComponent;  // times 11112 was recorded
    } cases[] = {
        {"the root", {0x05, 0x00, 0x55}, {}, 5, 0, 0},
        {"two levels", {0x07, 0x02, 0x03, 0x81, 0x48, 0x55}, {3, 200}, 7, 0, 0},
        {"path length 11", {0x07, 0x0B, 0x55}, {}, -1, 11121, 0},
        {"path length -1", {0x07, 0x7F, 0x55}, {}, -1, 11121, 0},
        {"the second id names no child", {0x07, 0x03, 0x03, 0x09, 0x04, 0x55}, {}, -1, 11068, 1},
        {"the first id names no child", {0x07, 0x02, 0x09, 0x03, 0x55}, {}, -1, 11068, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The scope outlives the loop's cases, so the log is emptied here to make the 11112 count
        // below belong to this case alone.
        m_scope.clearLog();
        ConnectionChannelHarness h(test.wire, false);
        grow(h.connection(), {3, 200});
        // Node 4 sits beside 200 to catch a reader that carries on after a miss. For path 3, 9, 4
        // the 9 is unknown; looking up 4 under node 3 would then find a component and hide the
        // error. Path 9, 3 sets the same trap at the root.
        grow(h.connection(), {3, 4});
        // Failing cases have an empty path, so this yields the root there and goes unused.
        CS_RCPtr<TestComponent*> expected = grow(h.connection(), test.path);
        CS_RequestId id = -1;
        CS_RCPtr<CS_ComponentNode*> target;
        EXPECT_EQ(test.failure, failureOf([&] { target = h.channel().readComponent(id); }));
        EXPECT_EQ(test.id, id);
        if (test.failure == 0) {
            EXPECT_EQ(static_cast<CS_ComponentNode*>(expected.get()), target.get());
            EXPECT_EQ(target.get(), h.channel().getLastComponent().get());
            EXPECT_EQ(test.id, h.channel().getLastRequestId());
        } else {
            // A failed read must not leave a half-resolved target or its id behind as the last
            // request.
            EXPECT_FALSE(h.channel().getLastComponent());
            EXPECT_EQ(-1, h.channel().getLastRequestId());
        }
        // Every id of the path was consumed, whatever it named.
        EXPECT_EQ(0x55, h.channel().readByte());
        m_scope.report();
        EXPECT_EQ(test.noComponent, countOf(m_scope.log(), L"Situation 11112 "));
        if (test.failure != 0) {
            EXPECT_TRUE(m_scope.logContains(L"Failed to read component: "));
        }
    }
}

// --- the sides -----------------------------------------------------------------------

TEST_F(ConnectionChannel, SidesAreGivenBackCompletelyAndHonestly) {
    ConnectionChannelHarness h(Bytes(), true);
    CS_ConnectionChannel& channel = h.channel();
    // Pairs the start and end calls of each side so that both go through the same checks.
    struct Side {
        const char* name;
        std::function<bool(uint32_t)> start;
        std::function<bool()> end;
    } sides[] = {
        {"write side", [&](uint32_t t) { return channel.startWriting(t); },
         [&] { return channel.endWriting(); }},
        {"read side", [&](uint32_t t) { return channel.startReading(t); },
         [&] { return channel.endReading(); }},
    };
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        EXPECT_FALSE(side.end()) << "nothing was held";
        // The holding thread may start again without waiting, even with a timeout of 0, while the
        // other thread below is refused.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(side.start(0));
        EXPECT_FALSE(std::async(std::launch::async, [&] { return side.start(0); }).get());
        // One end gives up all three holds, which is why the second end finds nothing to release
        // and returns false.
        EXPECT_TRUE(side.end());
        EXPECT_FALSE(side.end());
        // Another thread takes it at once now.
        EXPECT_TRUE(std::async(std::launch::async, [&] {
                        bool taken = side.start(0);
                        // A side belongs to the thread that took it, so the helper thread gives it
                        // back itself before it finishes.
                        if (taken) side.end();
                        return taken;
                    }).get());
    }
}

// A receive step that handles a burst of requests back to back holds the read
// side once per request; at its end another thread takes the side at once.
TEST_F(ConnectionChannel, ALongReceiveStepGivesTheReadSideBackCompletely) {
    for (int count : {1, 101, 102, 150}) {
        SCOPED_TRACE(count);
        Bytes burst;
        for (int i = 0; i < count; ++i)
            burst = ConnectionChannelHarness::join(
                {burst, ConnectionChannelHarness::framed(ConnectionChannelHarness::header(7, {}))});
        ConnectionChannelHarness h(burst, true);
        int handled = 0;
        h.connection()->onRequest(7, [&](CS_InRequest& request) {
            ++handled;
            request.end();
        });
        // A single call has to work through the whole burst.
        h.channel().processData();
        EXPECT_EQ(handled, count);
        // Asked on the thread that ran the receive step; the attempt from another thread below
        // confirms it from outside, since one leftover hold would make a start with timeout 0
        // fail.
        EXPECT_FALSE(h.channel().readSideHeldByCaller());
        EXPECT_TRUE(std::async(std::launch::async, [&] {
                        bool taken = h.channel().startReading(0);
                        if (taken) h.channel().endReading();
                        return taken;
                    }).get());
    }
}

TEST_F(ConnectionChannel, SideTimeoutsAreRecorded) {
    ConnectionChannelHarness h(Bytes(), true);
    ASSERT_TRUE(h.channel().startReading(0));
    ASSERT_TRUE(h.channel().startWriting(0));
    auto other = std::async(std::launch::async, [&] {
        // Clearing first ties the 11029 to startReading, and the error is fetched before
        // startWriting can replace it.
        zvtest::FrameworkTestScope::clearLastError();
        bool read = h.channel().startReading(5);
        int readError = zvtest::FrameworkTestScope::lastError();
        bool write = h.channel().startWriting(5);
        m_scope.report();
        return std::make_tuple(read, readError, write);
    });
    // get() waits for the other thread, so both sides stay held here until its two attempts have
    // run out.
    auto [read, readError, write] = other.get();
    EXPECT_FALSE(read);
    EXPECT_EQ(11029, readError);
    EXPECT_FALSE(write);
    EXPECT_TRUE(m_scope.logContains(L"Situation 11040 "));
    EXPECT_TRUE(m_scope.logContains(L"CS_ConnectionChannel::startWriting ()"));
    h.channel().endWriting();
    h.channel().endReading();
}

// --- the streams beneath ----------------------------------------------------------------

TEST_F(ConnectionChannel, ReleasedChannelNeverTouchesFreedStreams) {
    // Five bytes of framing, the last four giving a body length of 2, then request 5 to the root.
    Bytes input = {0x02, 0x00, 0x00, 0x00, 0x02, 0x05, 0x00};
    // The test owns both streams and hands the channel raw pointers, so release() must come before
    // they are freed.
    auto in = std::make_unique<ByteArrayInputStream>(input.data(), static_cast<int32_t>(input.size()));
    auto out = std::make_unique<ByteArrayOutputStream>();
    CS_RCPtr<zvtest::TestConnection*> root(new zvtest::TestConnection());
    CS_RCPtr<CS_ConnectionChannel*> channel(new CS_ConnectionChannel());
    ASSERT_TRUE(channel->initialize(CS_RCPtr<CS_ComponentNode*>(root), in.get(), out.get(), 0));
    channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
    EXPECT_TRUE(channel->release());
    EXPECT_FALSE(channel->getRoot());
    // What the handler does next: free the streams while the channel lives on.
    in.reset();
    out.reset();
    // Writing a byte after release does not throw; the loss is reported by the flush, with 3014.
    channel->writeByte(1);
    EXPECT_EQ(3014, failureOf([&] { channel->flush(); }));
    EXPECT_NE(0, failureOf([&] { channel->readByte(); }));
    // The seven input bytes were never read, yet the released channel reports none.
    EXPECT_EQ(0, channel->available());
}

// A read that blocks on an empty stream must hold up release() until it returns, because the
// caller may free the streams straight afterwards.
TEST_F(ConnectionChannel, ReleaseWaitsForAStreamCallInProgress) {
    ConnectionChannelHarness h(false);
    auto reader = std::async(std::launch::async, [&] {
        try {
            return static_cast<int>(h.channel().readByte());
        } catch (const CS_Exception&) {
            return -1;
        }
    });
    // The reader is inside the ring's read now (or about to be).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        h.channel().release();
        released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(released.load());
    // The byte ends the blocked read, and the reader still receives it although a release is
    // pending. It must be sent before reader.get(), which would otherwise wait for a read that
    // cannot finish.
    h.hostSend({0x42});
    EXPECT_EQ(0x42, reader.get());
    releaser.join();
    EXPECT_TRUE(released.load());
}

TEST_F(ConnectionChannel, InitializeBindsRootAndStreams) {
    ConnectionChannelHarness h(Bytes{0x09}, false);
    EXPECT_EQ(static_cast<CS_ComponentNode*>(h.connection().get()), h.channel().getRoot().get());
    EXPECT_EQ(h.connection().get(), CS_ConnectionChannel::connectionOf(h.channel().getRoot()));
    EXPECT_NE(nullptr, h.channel().getReplyQueue());
    EXPECT_EQ(CS_ConnectionChannel::kFramingOff, h.channel().getPacketMode());
    // Checked before the read, which consumes the one byte.
    EXPECT_EQ(1, h.channel().available());
    EXPECT_EQ(0x09, h.channel().readByte());
}

// A channel bound again to another root must act on that root's connection,
// never on the one it was first bound to: a receive step needs an open
// connection at its root and fails with 11017 without one.
TEST_F(ConnectionChannel, RebindingFollowsTheNewRootsConnection) {
    enum Root { kOpen, kClosed, kNoConnection };
    struct Case {
        const char* name;
        std::vector<Root> roots;
    };
    const Case cases[] = {
        {"closed, then open", {kClosed, kOpen}},
        {"open, then closed", {kOpen, kClosed}},
        {"no connection, then open", {kNoConnection, kOpen}},
        {"open, then no connection", {kOpen, kNoConnection}},
        {"open, closed, open again", {kOpen, kClosed, kOpen}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created outside the step loop, so each later step binds a channel that has already
        // served another root.
        CS_RCPtr<CS_ConnectionChannel*> channel(new CS_ConnectionChannel());
        for (size_t step = 0; step < c.roots.size(); ++step) {
            SCOPED_TRACE(step);
            CS_RCPtr<TestComponent*> root(c.roots[step] == kNoConnection ? new TestComponent()
                                                                         : new zvtest::TestConnection());
            if (c.roots[step] == kClosed) static_cast<zvtest::TestConnection*>(root.get())->setClosed(true);
            int handled = 0;
            // Registered on roots that must fail as well, so a count of 0 shows that the request
            // was not dispatched.
            root->onRequest(5, [&](CS_InRequest&) { ++handled; });
            // Request 5 to the root itself.
            Bytes input = {0x05, 0x00};
            ByteArrayInputStream in(input.data(), static_cast<int32_t>(input.size()));
            ByteArrayOutputStream out;
            ASSERT_TRUE(channel->initialize(CS_RCPtr<CS_ComponentNode*>(root), &in, &out, 0));
            int failure = failureOf([&] { channel->processData(); });
            m_scope.report();
            if (c.roots[step] == kOpen) {
                EXPECT_EQ(0, failure);
                EXPECT_EQ(1, handled);
            } else {
                EXPECT_EQ(11017, failure);
                EXPECT_EQ(0, handled);
            }
            // The streams are locals of this step, so the channel must let go of them before the
            // next step begins.
            EXPECT_TRUE(channel->release());
        }
    }
}

}  // namespace
