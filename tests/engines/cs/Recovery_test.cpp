// The receive step and its recovery: a request that fails costs only itself
// when framing is on; stream failures, a closed connection and a lost packet
// header end the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ByteArrayOutputStream.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_ResumableRequestHandler.h"
#include "ConnectionChannelHarness.h"
#include "FrameworkTestScope.h"
#include "InputStream.h"
#include "Throwable.h"
#include "TimeScale.h"

using zvtest::ConnectionChannelHarness;
using Bytes = std::vector<uint8_t>;

namespace {

// These two log lines are how the tests tell the outcomes apart. The first means the failed
// message was skipped and the channel goes on, the second that skipping it failed too. When
// neither appears, no recovery was logged at all, as after a stream failure or without framing.
const std::wstring kSucceeded = L"Protocol error recovery succeeded.";
const std::wstring kFailed = L"Protocol error recovery failed.";

Bytes join(std::initializer_list<Bytes> parts) { return ConnectionChannelHarness::join(parts); }
Bytes compact(int32_t v) { return ConnectionChannelHarness::compact(v); }
Bytes header(int32_t id, std::initializer_list<int32_t> path) {
    return ConnectionChannelHarness::header(id, path);
}
// Wraps a whole message in packets, while packet() below builds a single one by hand. In the
// hand-built wires a type 1 packet is followed by more of the same message and a type 2 packet
// closes it. The offsets in this file count five bytes in front of each payload, one for the type
// and four for the length.
Bytes framed(const Bytes& message) { return ConnectionChannelHarness::framed(message); }
Bytes packet(uint8_t type, const Bytes& payload) { return ConnectionChannelHarness::packet(type, payload); }

// Request 7 carries one compact integer; the tests follow these values.
Bytes good(int32_t value) { return framed(join({header(7, {}), compact(value)})); }

// The steps the reader thread would run over all the input, until one fails.
struct Outcome {
    // Stays false both when the input runs out and when the step limit is reached, so the tests
    // also compare the recorded values to see that the input was really worked through.
    bool ended = false;
    int endId = 0;
};

// Drives the channel on the test's own thread, so no reader thread is needed and the order of
// events is fixed. Only CS_Exception counts as the end of a connection. An IOException or
// SocketException that came through unconverted would leave this function and fail the test.
Outcome runSteps(CS_ConnectionChannel& channel, zvtest::FrameworkTestScope& scope) {
    Outcome run;
    // The limit keeps a channel that makes no progress from hanging the test. The longest wires
    // here hold three messages, so fifty steps are ample.
    for (int step = 0; step < 50; ++step) {
        try {
            // Stopping on empty input keeps processData from waiting for a request that will not
            // come. The check sits inside the try block, so a failure raised by available() is
            // recorded like one from the step itself.
            if (channel.available() == 0) break;
            channel.processData();
        } catch (const CS_Exception&) {
            run.ended = true;
            // Read at once in the handler, before report() or any further channel call can touch
            // the last error.
            run.endId = zvtest::FrameworkTestScope::lastError();
            break;
        }
    }
    // Must run before the callers look into the log with logContains, and it runs whether or not a
    // step failed.
    scope.report();
    return run;
}

// Shares the log scope and the recorded values among the tests. Each test builds its own harness,
// calls install() on its root, drives it with runSteps() and then compares values, error id and
// log.
class Recovery : public ::testing::Test {
protected:
    // Shortens the framework's scaled waits for the test. The scale is global, so TearDown has to
    // put 1.0 back for the tests that run afterwards.
    void SetUp() override { veltrane::TimeScale::set(0.01); }
    void TearDown() override { veltrane::TimeScale::set(1.0); }

    // Request 7 records its value; request 8 wants four raw bytes.
    void install(zvtest::TestConnection& root) {
        root.onRequest(
            7, [this](CS_InRequest& request) { m_values.push_back(request.getChannel()->readInt()); });
        root.onRequest(8, [](CS_InRequest& request) {
            // Four bytes are asked for, but the matching case sends only 0x01 in its message. The
            // read has to fail at the end of that message instead of taking bytes from the next
            // one, which must still arrive as the value 2.
            uint8_t bytes[4];
            request.getChannel()->readFully(bytes, 0, 4);
        });
        // The extra 100 shows which component got the request: a path of {3} with the value 5 is
        // recorded as 105, whereas the root would have recorded 5.
        CS_RCPtr<zvtest::TestComponent*> child = root.addChild(3);
        child->onRequest(
            7, [this](CS_InRequest& request) { m_values.push_back(100 + request.getChannel()->readInt()); });
    }

    zvtest::FrameworkTestScope m_scope;
    std::vector<int32_t> m_values;
};

// One wire image and everything that must be true once runSteps() is through with it. An ended
// connection shows in a nonzero endId, and values then holds only what was dispatched before the
// failure.
struct Case {
    const char* name;
    bool framing;
    Bytes wire;
    std::vector<int32_t> values;  // what request 7 saw, in order
    int endId;                    // 0: the connection lives on
    bool succeeded;               // "Protocol error recovery succeeded." logged
    bool failed;                  // "Protocol error recovery failed." logged
    int32_t packetType;           // afterwards
};

TEST_F(Recovery, CraftedInputToOutcome) {
    // Written out by hand: request id 7, the path length 0x0B, then eleven path ids. Together with
    // the twelve-id variant it covers two neighbouring path lengths, both of which must cost only
    // their own message.
    const Bytes elevenIds = {0x07, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Bytes twelveIds = {0x07, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Request 99 has no handler, so the 5000 bytes behind its header are never read as arguments.
    // Skipping has to go through every packet of the message to find the start of good(2).
    const Bytes bigFailure = join({header(99, {}), ConnectionChannelHarness::filled(5000)});
    // The header takes two bytes, the id and a zero path length, so the payload comes to exactly
    // 4096. It is sent as a type 1 packet, and only the empty type 2 packet after it ends the
    // message.
    const Bytes largeBlock = join({header(99, {}), ConnectionChannelHarness::filled(4096 - 2)});
    // Type 2 followed by four 0xFF bytes, which is -1 as a signed 32-bit length. With no usable
    // length the start of the next message cannot be found, so good(2) behind it is never
    // dispatched.
    const Bytes negative = {0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    // clang-format off
    const Case cases[] = {
        {"requests without failure", true, join({good(1), framed(join({header(7, {3}), compact(5)})), good(2)}),
         {1, 105, 2}, 0, false, false, 2},
        {"an unknown request id is skipped", true, join({good(1), framed(header(99, {})), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"path length 11 is skipped", true, join({good(1), framed(elevenIds), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"path length 12 is skipped", true, join({good(1), framed(twelveIds), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"a path id naming no child is skipped", true, join({good(1), framed(join({header(7, {9, 4}), compact(5)})), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"a message that ends before its arguments", true, join({good(1), framed(join({header(8, {}), {0x01}})), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"a failed request over several packets", true, join({good(1), framed(bigFailure), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"a failed request closed by an empty packet", true, join({good(1), packet(1, largeBlock), packet(2, {}), good(2)}),
         {1, 2}, 0, true, false, 2},
        {"a negative packet length ends the connection", true, join({good(1), negative, good(2)}),
         {1}, 11121, false, true, 3},
        {"a header cut short ends the connection", true, join({good(1), {0x02, 0x00}}),
         {1}, 11018, false, true, 3},
        {"without framing a failure ends the connection", false,
         join({header(7, {}), compact(1), header(99, {}), header(7, {}), compact(2)}),
         {1}, 11113, false, false, 0},
    };
    // clang-format on
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The values and the log belong to the fixture and outlive one case. Without clearing
        // them, a recovery logged by an earlier case would satisfy or break the checks of a later
        // one.
        m_values.clear();
        m_scope.clearLog();
        ConnectionChannelHarness h(test.wire, test.framing);
        install(*h.connection().get());
        Outcome run = runSteps(h.channel(), m_scope);
        EXPECT_EQ(test.values, m_values);
        EXPECT_EQ(test.endId != 0, run.ended);
        EXPECT_EQ(test.endId, run.endId);
        EXPECT_EQ(test.succeeded, m_scope.logContains(kSucceeded));
        EXPECT_EQ(test.failed, m_scope.logContains(kFailed));
        EXPECT_EQ(test.packetType, h.channel().getPacketType());
        // A failure is logged whether or not the channel recovers from it. Only the first case has
        // neither an end nor a recovery, and it is left out here.
        if (test.endId != 0 || test.succeeded) {
            EXPECT_TRUE(
                m_scope.logContains(L"An error occurred while attempting to read a request from 127.0.0.1."));
        }
    }
}

// The wire holds a complete, valid request, so the empty value list proves that the closed state
// is noticed before anything is dispatched.
TEST_F(Recovery, AClosedConnectionEndsTheStep) {
    ConnectionChannelHarness h(good(1), true);
    install(*h.connection().get());
    h.connection()->setClosed(true);
    Outcome run = runSteps(h.channel(), m_scope);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(11017, run.endId);
    EXPECT_TRUE(m_values.empty());
    EXPECT_FALSE(m_scope.logContains(kSucceeded));
}

TEST_F(Recovery, AClosedPipeEndsWithoutRecovery) {
    ConnectionChannelHarness h(join({framed(header(9, {})), good(2)}), true);
    install(*h.connection().get());
    // Registered after install(), which knows no request 9. The exception comes out of the handler
    // and not out of the channel's own reading, yet it must end the connection although framing
    // would allow a skip to good(2).
    h.connection()->onRequest(9, [](CS_InRequest&) { throw SocketException("Pipe was closed"); });
    Outcome run = runSteps(h.channel(), m_scope);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(11341, run.endId);
    EXPECT_TRUE(m_scope.logContains(L"Failure while processing data."));
    EXPECT_FALSE(m_scope.logContains(kSucceeded));
    EXPECT_FALSE(m_scope.logContains(kFailed));
}

// --- streams that fail or pause --------------------------------------------------------

// A byte array that throws once when a read starts at a given offset, and that
// notes whether the channel's read side was held for each read.
class TroubledStream : public InputStream {
public:
    // The bytes are taken over, but the message pointer is kept as it is, so it must outlive the
    // stream; the tests pass literals. A null message turns the failure off whatever the offset.
    TroubledStream(Bytes bytes, size_t throwAt, const char* message)
        : m_bytes(std::move(bytes)), m_throwAt(throwAt), m_message(message) {}
    // Set after construction because the harness needs the stream first and the channel exists
    // only afterwards. Reads made before this call are not counted.
    void watch(CS_ConnectionChannel* channel) { m_channel = channel; }

    using InputStream::read;
    // Goes through the block read, so single-byte reads are also checked for the read side and can
    // hit the failure. A byte comes back as 0 to 255, which keeps 0xFF apart from the -1 at the
    // end.
    int32_t read() override {
        uint8_t b;
        return read(&b, 0, 1) == 1 ? b : -1;
    }
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        if (m_channel != nullptr && !m_channel->readSideHeldByCaller()) ++m_unheldReads;
        // The offsets must match exactly. A read that starts earlier runs past the offset without
        // failing, so throwAt has to be a position where the channel begins a new read.
        if (m_message != nullptr && m_position == m_throwAt) {
            const char* message = m_message;
            // Cleared before the throw so that the failure happens once. The position has not
            // moved, so a retry gets the very bytes the failed read asked for.
            m_message = nullptr;
            throw IOException(message);
        }
        if (m_position >= m_bytes.size()) return -1;
        int32_t n =
            static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(length), m_bytes.size() - m_position));
        std::copy(m_bytes.begin() + m_position, m_bytes.begin() + m_position + n, buffer + offset);
        m_position += static_cast<size_t>(n);
        return n;
    }
    int32_t available() override { return static_cast<int32_t>(m_bytes.size() - m_position); }
    int unheldReads() const { return m_unheldReads; }

private:
    Bytes m_bytes;
    size_t m_position = 0;
    size_t m_throwAt;
    const char* m_message;
    CS_ConnectionChannel* m_channel = nullptr;
    int m_unheldReads = 0;
};

TEST_F(Recovery, AStreamFailureEndsWithoutRecovery) {
    Bytes wire = join({good(1), good(2)});
    // The first payload byte of the second message, after its five-byte packet header. The first
    // request is therefore complete and its value recorded. A case further down uses the same wire
    // and offset with another message text and lives on, so the text decides the outcome.
    TroubledStream stream(wire, good(1).size() + 5, "Connection reset");
    ByteArrayOutputStream out;
    ConnectionChannelHarness h(&stream, &out, true);
    install(*h.connection().get());
    Outcome run = runSteps(h.channel(), m_scope);
    EXPECT_EQ(std::vector<int32_t>{1}, m_values);
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(11114, run.endId);
    EXPECT_FALSE(m_scope.logContains(kSucceeded));
    EXPECT_FALSE(m_scope.logContains(kFailed));
}

TEST_F(Recovery, TheSkipHoldsTheReadSide) {
    // The failing handler gives the read side back before it fails; the rest
    // of its message is still skipped by a holder of the side.
    Bytes wire = join({framed(join({header(9, {}), ConnectionChannelHarness::filled(6000)})), good(2)});
    // No read can start past the end, and the message is null as well, so this stream never fails.
    // It serves only to count reads made without the read side.
    TroubledStream stream(wire, wire.size() + 1, nullptr);
    ByteArrayOutputStream out;
    ConnectionChannelHarness h(&stream, &out, true);
    stream.watch(&h.channel());
    install(*h.connection().get());
    h.connection()->onRequest(9, [&h](CS_InRequest&) {
        // Gives up the side while 6000 bytes of the message are still unread. The skip must take
        // it again before its first read, or the stream counts an unheld read.
        h.channel().endReading();
        throw CS_Exception(11113, CS_ProgramMonitor::getProcessMonitor());
    });
    Outcome run = runSteps(h.channel(), m_scope);
    EXPECT_FALSE(run.ended);
    // The value 2 shows that the skip stopped exactly at the start of the next message.
    EXPECT_EQ(std::vector<int32_t>{2}, m_values);
    EXPECT_TRUE(m_scope.logContains(kSucceeded));
    EXPECT_EQ(0, stream.unheldReads());
}

// Request 7 over two packets: the header in the first, the argument in the second.
Bytes split7(int32_t value) { return join({packet(1, header(7, {})), packet(2, compact(value))}); }
// Request 6 carries two integers, the second in a packet of its own.
Bytes split6(int32_t first, int32_t second) {
    return join({packet(1, join({header(6, {}), compact(first)})), packet(2, compact(second))});
}
// For a first integer of one byte this is 5 + 2 + 1 + 5 = 13: packet header, request header, first
// integer, second packet header. Offset 13 is where the second integer starts.
const size_t kSecondPayloadOf6 = 5 + header(6, {}).size() + 1 + 5;

// A root whose request 6 keeps its place and resumes at the second integer.
class ResumableConnection : public zvtest::TestConnection, public CS_ResumableRequestHandler {
public:
    // Tells the channel that request 6 may be called again after part of its arguments was read.
    // Other ids keep the normal rule.
    bool canResumeRequest(CS_RequestId id) override { return id == 6; }
};

// A read cut short for the moment must not end the connection. The table moves the cut forward
// through a message and counts handler calls, which shows whether the request was dispatched
// again, resumed or skipped.
TEST_F(Recovery, QuietTerminationRetriesOnlyWhatCanBeRetried) {
    struct QuietCase {
        const char* name;
        Bytes wire;
        size_t throwAt;  // the stream offset of the read that is cut short
        bool resumable;
        int calls7;
        int calls6;
        std::vector<int32_t> values;
        bool succeeded;
    };
    // 5 + 2 + 5 = 12, the first payload byte of the second packet. Request 7 is already dispatched
    // there but has read nothing, so its handler runs twice for split7(1) and once for good(2),
    // three calls in all.
    const size_t firstOf7Args = 5 + header(7, {}).size() + 5;
    // clang-format off
    const QuietCase cases[] = {
        // The first payload read of a request header: nothing of it was read yet.
        {"before a header", join({good(1), good(2)}), good(1).size() + 5, false, 2, 0, {1, 2}, false},
        // The handler's first read: the request is dispatched again.
        {"before the arguments", join({split7(1), good(2)}), firstOf7Args, false, 3, 0, {1, 2}, false},
        // The handler read one of two integers: it must not run again.
        {"inside the arguments", join({split6(1, 2), good(3)}), kSecondPayloadOf6, false, 1, 1, {1, 3}, true},
        {"inside the arguments of a resumable handler", join({split6(1, 2), good(3)}), kSecondPayloadOf6, true, 1, 2,
         {1, 2, 3}, false},
    };
    // clang-format on
    for (const QuietCase& test : cases) {
        SCOPED_TRACE(test.name);
        m_scope.clearLog();
        TroubledStream stream(test.wire, test.throwAt, "Resource temporarily unavailable");
        ByteArrayOutputStream out;
        // The wire and the cut are the same in the last two cases; only the root's type differs.
        // With the plain root the message is skipped after one call, with the resumable one the
        // handler is called a second time.
        CS_RCPtr<zvtest::TestConnection*> root(test.resumable ? new ResumableConnection()
                                                              : new zvtest::TestConnection());
        ConnectionChannelHarness h(&stream, &out, true, root);
        int calls7 = 0;
        int calls6 = 0;
        bool haveFirst = false;
        std::vector<int32_t> values;
        root->onRequest(7, [&](CS_InRequest& request) {
            // Counted before the read, so a call whose readInt() throws is included although it
            // records no value.
            ++calls7;
            values.push_back(request.getChannel()->readInt());
        });
        root->onRequest(6, [&](CS_InRequest& request) {
            ++calls6;
            // The handler's own memory of how far it got. On the second call it passes over the
            // first integer, which is already consumed, and reads 2; without the flag it would
            // take 2 for the first integer and then find the message empty.
            if (!haveFirst) {
                values.push_back(request.getChannel()->readInt());
                haveFirst = true;
            }
            values.push_back(request.getChannel()->readInt());
        });
        Outcome run = runSteps(h.channel(), m_scope);
        EXPECT_FALSE(run.ended);
        EXPECT_EQ(test.calls7, calls7);
        EXPECT_EQ(test.calls6, calls6);
        EXPECT_EQ(test.values, values);
        EXPECT_EQ(test.succeeded, m_scope.logContains(kSucceeded));
    }
}

}  // namespace
