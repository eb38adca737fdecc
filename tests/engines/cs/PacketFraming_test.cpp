// Packet framing of the connection channel: what a message becomes on the
// wire, and how a reader takes packets apart again.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "ConnectionChannelHarness.h"
#include "FrameworkTestScope.h"
#include "InputStream.h"
#include "TimeScale.h"

using zvtest::ConnectionChannelHarness;
using zvtest::countOf;
using zvtest::failureOf;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes join(std::initializer_list<Bytes> parts) { return ConnectionChannelHarness::join(parts); }
// Gives n bytes that count up from first and wrap after 0xFF, which makes a lost, doubled or
// misplaced byte visible in a comparison.
Bytes filled(size_t n, uint8_t first = 0) { return ConnectionChannelHarness::filled(n, first); }

// The time scale is global, so it is shortened for each test and put back to 1.0 afterwards;
// otherwise later tests in the same process would run with waits a hundred times too short.
class PacketFraming : public ::testing::Test {
protected:
    void SetUp() override { veltrane::TimeScale::set(0.01); }
    void TearDown() override { veltrane::TimeScale::set(1.0); }

    zvtest::FrameworkTestScope m_scope;
};

// --- writing -------------------------------------------------------------------

struct WriteCase {
    const char* name;
    bool framing;
    std::function<void(CS_ConnectionChannel&)> write;
    Bytes wire;
};

// Writes one byte at a time, which takes the buffered path, in the same pattern as filled. Values
// wrap at 256, so byte number 4096 is 0x00 again, the single byte in the last packet of the
// 4097-byte case.
void writeBytes(CS_ConnectionChannel& channel, size_t n) {
    for (size_t i = 0; i < n; ++i) channel.writeByte(static_cast<uint8_t>(i));
}

// A packet is a type byte, a four-byte length with the high byte first, and the payload. Type 1
// means that more of the message follows and type 2 ends it. The length bytes 00 00 10 00 are
// 4096, the most one packet carries here.
TEST_F(PacketFraming, MessageSizeToPacketsOnTheWire) {
    const Bytes block = filled(5000, 0x10);
    const WriteCase cases[] = {
        {"ten bytes are one type-2 packet", true,
         [](CS_ConnectionChannel& c) {
             writeBytes(c, 10);
             c.flush();
         },
         join({{0x02, 0x00, 0x00, 0x00, 0x0A}, filled(10)})},
        {"exactly 4096 bytes are one type-2 packet", true,
         [](CS_ConnectionChannel& c) {
             // A buffer that is exactly full is not sent until something forces it, so the flush
             // can still mark these bytes as the last packet. Sending on the 4096th byte would
             // cost an extra empty packet.
             writeBytes(c, 4096);
             c.flush();
         },
         join({{0x02, 0x00, 0x00, 0x10, 0x00}, filled(4096)})},
        {"4097 bytes are a full type-1 packet and a type-2 packet of one byte", true,
         [](CS_ConnectionChannel& c) {
             writeBytes(c, 4097);
             c.flush();
         },
         join({{0x01, 0x00, 0x00, 0x10, 0x00},
               filled(4096),
               {0x02, 0x00, 0x00, 0x00, 0x01},
               filled(1, 0x00)})},
        {"a large block leaves in pieces and the message ends with an empty type-2 packet", true,
         [&block](CS_ConnectionChannel& c) {
             // The three buffered bytes must leave first to keep the order. The block of 5000 then
             // goes out as 4096 and 904 bytes (0x388), both as type 1, and because nothing is left
             // in the buffer the flush can only end the message with an empty packet.
             writeBytes(c, 3);
             c.write(block.data(), static_cast<int32_t>(block.size()));
             c.flush();
         },
         join({{0x01, 0x00, 0x00, 0x00, 0x03},
               filled(3),
               {0x01, 0x00, 0x00, 0x10, 0x00},
               Bytes(block.begin(), block.begin() + 4096),
               {0x01, 0x00, 0x00, 0x03, 0x88},
               Bytes(block.begin() + 4096, block.end()),
               {0x02, 0x00, 0x00, 0x00, 0x00}})},
        {"a second flush sends an empty type-2 packet", true,
         [](CS_ConnectionChannel& c) {
             // With framing on, a flush with nothing buffered still ends a message, so it is not
             // free of effect: the reader sees one more empty packet.
             writeBytes(c, 2);
             c.flush();
             c.flush();
         },
         join({{0x02, 0x00, 0x00, 0x00, 0x02}, filled(2), {0x02, 0x00, 0x00, 0x00, 0x00}})},
        {"a full buffer leaves as a type-1 packet before the next byte", true,
         [](CS_ConnectionChannel& c) {
             // There is no flush here. The 0x77 pushes the full buffer out but stays behind in it,
             // and endWriting does not send it, so it is missing from the expected bytes.
             writeBytes(c, 4096);
             c.writeByte(0x77);
         },
         join({{0x01, 0x00, 0x00, 0x10, 0x00}, filled(4096)})},
        {"framing off: only the bytes", false,
         [](CS_ConnectionChannel& c) {
             writeBytes(c, 10);
             c.flush();
         },
         filled(10)},
        {"framing off: a second flush writes nothing", false,
         [](CS_ConnectionChannel& c) {
             // Without framing there is no end mark to send, so the repeated flush has nothing to
             // add, and passing the 4096-byte limit leaves no trace in the stream.
             writeBytes(c, 4097);
             c.flush();
             c.flush();
         },
         filled(4097)},
    };
    for (const WriteCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets its own channel, so bytes left in one buffer cannot show up in the next
        // case.
        ConnectionChannelHarness h(Bytes(), test.framing);
        ASSERT_TRUE(h.channel().startWriting(0));
        test.write(h.channel());
        h.channel().endWriting();
        EXPECT_EQ(h.written(), test.wire);
    }
}

// Marked output can be dropped only while it is still in the buffer. A block of 4096 bytes leaves
// at once, so going back to the mark must fail; the test asks for some error and does not fix
// which one.
TEST_F(PacketFraming, LargeBlockCannotBeTakenBack) {
    ConnectionChannelHarness h(Bytes(), true);
    h.channel().markOutput();
    Bytes block = filled(4096);
    h.channel().write(block.data(), 4096);
    EXPECT_NE(0, failureOf([&] { h.channel().resetOutput(); }));
}

// --- reading -------------------------------------------------------------------

struct ReadCase {
    const char* name;
    Bytes wire;
    size_t read;     // bytes asked for with readFully
    Bytes expected;  // what arrives (when the read succeeds)
    int failure;     // the thread's last error when it fails, else 0
    int32_t type;    // the packet type afterwards
};

// Error 11121 stands for a header with impossible content and 11018 for bytes that run out. The
// type tells where it happened: 3 when no valid header could be read, 2 when the packet was sound
// but its message ended before the read was satisfied. An empty packet ahead of the data is passed
// over, but after a type-1 packet it ends the message, so asking for 3 bytes fails after 1 and 2.
TEST_F(PacketFraming, PacketsToBytesAndPacketState) {
    const Bytes emptyLast = {0x02, 0x00, 0x00, 0x00, 0x00};
    // clang-format off
    const ReadCase cases[] = {
        {"one packet", join({{0x02, 0x00, 0x00, 0x00, 0x03}, {0xAA, 0xBB, 0xCC}}), 3, {0xAA, 0xBB, 0xCC}, 0, 2},
        {"a message over two packets", join({{0x01, 0x00, 0x00, 0x00, 0x02}, {1, 2}, {0x02, 0x00, 0x00, 0x00, 0x01}, {3}}),
         3, {1, 2, 3}, 0, 2},
        {"an empty packet is passed over", join({emptyLast, {0x02, 0x00, 0x00, 0x00, 0x01}, {9}}), 1, {9}, 0, 2},
        {"a packet longer than the buffer", join({{0x02, 0x00, 0x00, 0x17, 0x70}, filled(6000)}), 6000, filled(6000), 0, 2},
        {"a negative length breaks the packet", {0x02, 0xFF, 0xFF, 0xFF, 0xFF}, 1, {}, 11121, 3},
        {"an unknown packet type breaks the packet", {0x07, 0x00, 0x00, 0x00, 0x01, 0x00}, 1, {}, 11121, 3},
        {"a header cut short breaks the packet", {0x02, 0x00, 0x00}, 1, {}, 11018, 3},
        {"no header at all", {}, 1, {}, 11018, 3},
        {"a message that ends too early", join({{0x02, 0x00, 0x00, 0x00, 0x01}, {5}}), 2, {}, 11018, 2},
        // The empty packet ends the message; its reader does not run into the next one.
        {"a read stops at the empty packet that ends a message",
         join({{0x01, 0x00, 0x00, 0x00, 0x02}, {1, 2}, emptyLast, {0x02, 0x00, 0x00, 0x00, 0x01}, {3}}), 3, {}, 11018, 2},
    };
    // clang-format on
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.name);
        ConnectionChannelHarness h(test.wire, true);
        Bytes got(test.read);
        int failure =
            failureOf([&] { h.channel().readFully(got.data(), 0, static_cast<int32_t>(got.size())); });
        EXPECT_EQ(test.failure, failure);
        // A failed read may already have stored some bytes, so the buffer is compared only after a
        // success.
        if (test.failure == 0) {
            EXPECT_EQ(test.expected, got);
        }
        EXPECT_EQ(test.type, h.channel().getPacketType());
    }
}

// The length 0x80000000 is negative as a signed 32-bit number. Once a packet is broken, nobody
// knows where the next one starts, so skipping must fail with the same error in every form, even
// though three more bytes are there to be taken.
TEST_F(PacketFraming, BrokenPacketRefusesEverySkip) {
    ConnectionChannelHarness h(Bytes{0x02, 0x80, 0x00, 0x00, 0x00, 1, 2, 3}, true);
    EXPECT_FALSE(h.channel().readPacketHeader(true));
    EXPECT_EQ(CS_ConnectionChannel::kPacketBroken, h.channel().getPacketType());
    EXPECT_EQ(11121, failureOf([&] { h.channel().skip(1); }));
    EXPECT_EQ(11121, failureOf([&] { h.channel().skipPacket(); }));
    EXPECT_EQ(11121, failureOf([&] { h.channel().skipMessage(); }));
}

// In the first case seven bytes are waiting but only the two payload bytes count, as the header is
// consumed on the way. In the second case the empty packet's header is consumed and the other
// seven bytes, the next header included, are reported as they stand in the stream.
TEST_F(PacketFraming, AvailableReadsAWaitingHeaderWithoutCountingIt) {
    struct Case {
        const char* name;
        Bytes wire;
        int32_t available;
        int32_t length;  // the current packet's length afterwards
    } cases[] = {
        {"a header and its payload", join({{0x02, 0x00, 0x00, 0x00, 0x02}, {0x05, 0x00}}), 2, 2},
        // available stops after the empty packet; the next header waits in the stream.
        {"an empty packet first",
         join({{0x02, 0x00, 0x00, 0x00, 0x00}, {0x02, 0x00, 0x00, 0x00, 0x02}, {0x05, 0x00}}), 7, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ConnectionChannelHarness h(test.wire, true);
        // This call has to come before the length check, because it is what reads the header.
        EXPECT_EQ(test.available, h.channel().available());
        EXPECT_EQ(test.length, h.channel().getPacketLength());
        // The next request header is read across the empty packet.
        CS_RequestId id = 0;
        // The payload 05 00 must come back as request 5 for the connection itself, which shows
        // that asking for the available count lost no bytes.
        EXPECT_EQ(static_cast<CS_ComponentNode*>(h.connection().get()), h.channel().readComponent(id).get());
        EXPECT_EQ(5, id);
    }
}

// --- empty reads while a header comes in -----------------------------------------

// Answers reads from a script: an empty entry is a read that brings nothing.
class ScriptedStream : public InputStream {
public:
    explicit ScriptedStream(std::deque<Bytes> script) : m_script(std::move(script)) {}
    using InputStream::read;
    // Goes through the buffer version, so single-byte reads are counted too. An empty entry and
    // the end of the script both give -1 here; only the buffer version tells them apart.
    int32_t read() override {
        uint8_t b;
        int32_t n = read(&b, 0, 1);
        return n == 1 ? b : -1;
    }
    // Returns 0 for an empty entry and -1 once the script is used up. One read never crosses into
    // the next entry, so the entries decide where the incoming data is split.
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        ++m_reads;
        if (m_script.empty()) return -1;
        Bytes& next = m_script.front();
        // When the caller asks for less than the entry holds, the rest stays at the front for the
        // next read.
        int32_t n = std::min<int32_t>(length, static_cast<int32_t>(next.size()));
        std::copy(next.begin(), next.begin() + n, buffer + offset);
        next.erase(next.begin(), next.begin() + n);
        // An empty entry is removed here as well, so it stands for exactly one read without data.
        if (next.empty()) m_script.pop_front();
        return n;
    }
    int32_t reads() const { return m_reads; }

private:
    std::deque<Bytes> m_script;
    int32_t m_reads = 0;
};

// Puts n reads without data in front of the given script.
std::deque<Bytes> emptyReads(size_t n, std::deque<Bytes> after) {
    std::deque<Bytes> script(n, Bytes());
    script.insert(script.end(), after.begin(), after.end());
    return script;
}

// The reader puts up with reads that bring nothing, up to a limit of 1002 reads for the type byte.
// With 1001 empty reads the header arrives on the last permitted one; with 1002 it is there but is
// never asked for. A gap inside the length is tolerated as well and has its own message: 02 00,
// nothing, 00, then 00 01 33 makes type 2, length 1 and payload 0x33.
TEST_F(PacketFraming, HeaderAfterEmptyReads) {
    struct Case {
        const char* name;
        std::deque<Bytes> script;
        bool accepted;
        const wchar_t* logged;  // logged once
    } cases[] = {
        {"the type byte after three empty reads", emptyReads(3, {{0x02, 0x00, 0x00, 0x00, 0x01, 0x33}}), true,
         L"CS_ConnectionChannel::fill (): There is no available data (1)."},
        {"the type byte with the 1002nd read", emptyReads(1001, {{0x02, 0x00, 0x00, 0x00, 0x01, 0x33}}), true,
         L"CS_ConnectionChannel::fill (): There is no available data (1)."},
        {"no type byte within 1002 reads", emptyReads(1002, {{0x02, 0x00, 0x00, 0x00, 0x01, 0x33}}), false,
         L"CS_ConnectionChannel::fill (): There is no available data (1)."},
        {"the length in pieces",
         {{0x02, 0x00}, {}, {0x00}, {0x00, 0x01, 0x33}},
         true,
         L"CS_ConnectionChannel::fill (): There is no available data. (2)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Messages of the previous case would otherwise be counted too, as the cases share one
        // log.
        m_scope.clearLog();
        ScriptedStream stream(test.script);
        CS_RCPtr<zvtest::TestConnection*> root(new zvtest::TestConnection());
        CS_RCPtr<CS_ConnectionChannel*> channel(new CS_ConnectionChannel());
        // The channel gets the address of this local stream, which is declared before it and so
        // outlives it. There is no output stream, as this test only reads.
        ASSERT_TRUE(channel->initialize(CS_RCPtr<CS_ComponentNode*>(root), &stream, nullptr, 0));
        channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
        EXPECT_EQ(test.accepted, channel->readPacketHeader(true));
        if (test.accepted) {
            // The payload byte comes out right only if all five header bytes were consumed and
            // none of them was taken twice.
            EXPECT_EQ(0x33, channel->readByte());
        } else {
            EXPECT_EQ(CS_ConnectionChannel::kPacketBroken, channel->getPacketType());
            EXPECT_EQ(1002, stream.reads());
        }
        m_scope.report();
        // Exactly one message is wanted even after a thousand empty reads, so that a slow peer
        // cannot flood the log.
        EXPECT_EQ(1u, countOf(m_scope.log(), test.logged))
            << std::string(m_scope.log().begin(), m_scope.log().end());
        channel->release();
    }
}

// The byte count leaves out the five header bytes: 4101 bytes are in the stream and 4096 are
// counted. The rate depends on how fast the machine reads, so it is only required to be above
// zero.
TEST_F(PacketFraming, LargeReadsFeedTheInputRate) {
    ConnectionChannelHarness h(join({{0x02, 0x00, 0x00, 0x10, 0x00}, filled(4096)}), true);
    Bytes got(4096);
    h.channel().readFully(got.data(), 0, 4096);
    EXPECT_GT(h.channel().getInputBitRate(), 0);
    EXPECT_EQ(4096u, h.channel().getReadByteCount());
}

}  // namespace
