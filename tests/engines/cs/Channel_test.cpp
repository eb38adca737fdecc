/*
 * Checks the byte-level wire format of a channel, its 4096-byte input and output buffers, its
 * request headers and its per-channel slots. Most tests write through a channel that collects its
 * output in memory and compare the bytes as hex text, or feed hex text in and compare what is
 * read. Header tests use a connected client and host pair instead, each side with its own
 * component tree, so that a path written by one is resolved by the other. Failures are identified
 * by the thread's last error id, which has to be cleared before the call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ByteArrayInputStream.h"
#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "FrameworkTestScope.h"
#include "InputStream.h"
#include "MemoryChannelPair.h"
#include "TestComponent.h"
#include "Throwable.h"

using zvtest::FrameworkTestScope;
using zvtest::MemoryChannelPair;
using zvtest::TestComponent;

namespace {

// Takes two hex digits at a time and skips spaces, so "40 01" and "4001" give the same two bytes.
// Each byte needs both digits; text that is not hex makes std::stoi throw.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The first byte gets no leading space, so byte i starts at character 3 * i of the result.
// AFullBufferIsSentBeforeTheNextByte relies on that to cut off the first 4096 bytes.
std::string toHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += b;
    }
    return out;
}

// A channel over a byte array that keeps what it sends and shows its buffers.
class ProbeChannel : public CS_Channel {
public:
    // The stream gets a pointer into m_data, so m_data must be filled first and must not be
    // resized afterwards. The root is null; tests that need one call initialize again.
    explicit ProbeChannel(std::vector<uint8_t> input = {}) : m_data(std::move(input)) {
        m_stream.reset(new ByteArrayInputStream(m_data.data(), static_cast<int32_t>(m_data.size())));
        initialize(CS_RCPtr<CS_ComponentNode*>(), m_stream.get());
    }
    void setInputStream(InputStream* stream) { initialize(getRoot(), stream); }

    void flush() override { flushOutputBuffer(); }
    // The four locking calls succeed at once and the reply calls do nothing, so the buffer and
    // format code runs on a single thread with no peer.
    bool startWriting(uint32_t) override { return true; }
    bool endWriting() override { return true; }
    bool startReading(uint32_t) override { return true; }
    bool endReading() override { return true; }
    bool waitForReply(const CS_RCPtr<CS_ComponentNode*>&, uint32_t) override { return false; }
    void waitForReply(CS_OutRequest&, CS_InRequest&, uint32_t) override {}
    void postReply(CS_InRequest&) override {}
    // Moves the used part of the buffer to sent and starts it again at 0. The mark is dropped with
    // it, since it would refer to bytes that have left the buffer.
    void flushOutputBuffer() override {
        sent.insert(sent.end(), m_output, m_output + m_outputPosition);
        m_outputPosition = 0;
        m_outputMark = -1;
        ++bufferFlushes;
    }
    // What is already buffered has to go out first, or the large block would overtake earlier
    // bytes. This flush is counted in bufferFlushes too, so a large write shows up in both
    // counters.
    void writeLargeByteArray(const uint8_t* bytes, int32_t length) override {
        flushOutputBuffer();
        sent.insert(sent.end(), bytes, bytes + length);
        ++largeWrites;
    }

    // Everything written: what was sent, then what is still buffered.
    std::vector<uint8_t> written() const {
        std::vector<uint8_t> all = sent;
        all.insert(all.end(), m_output, m_output + m_outputPosition);
        return all;
    }
    int32_t outputPosition() const { return m_outputPosition; }
    int32_t inputPosition() const { return m_inputPosition; }
    int32_t inputLimit() const { return m_inputLimit; }
    int32_t inputMark() const { return m_inputMark; }
    // Pretends that this many bytes are already buffered, without writing them. Their content is
    // not defined by the test, so callers compare sizes or just the bytes after the position.
    void setOutputPosition(int32_t position) { m_outputPosition = position; }

    std::vector<uint8_t> sent;
    int bufferFlushes = 0;
    int largeWrites = 0;

private:
    // Declared before m_stream, so it is constructed first and destroyed last, and the stream's
    // pointer stays valid for the stream's whole life.
    std::vector<uint8_t> m_data;
    std::unique_ptr<ByteArrayInputStream> m_stream;
};

CS_RCPtr<ProbeChannel*> probe(const std::string& input = "") {
    return CS_RCPtr<ProbeChannel*>(new ProbeChannel(hex(input)));
}

// The situation id of a failure, as the thread's last error.
template <class F>
int failureId(F body) {
    // Without this an id left by an earlier failure could be taken for this one. The result is 0
    // when the body does not throw, even if it set an error; tests of calls that return null read
    // lastError themselves. Exceptions of other types pass through.
    FrameworkTestScope::clearLastError();
    try {
        body();
    } catch (const CS_Exception&) {
        return FrameworkTestScope::lastError();
    } catch (const veltrane::Exception&) {
        return FrameworkTestScope::lastError();
    }
    return 0;
}

class ChannelTest : public ::testing::Test {
protected:
    // As a member of the base fixture it is constructed before the channel pair and components of
    // HeaderTest and destroyed after them.
    FrameworkTestScope scope;
};

// --- every argument kind, byte for byte --------------------------------------------

struct WriteCase {
    // Becomes the last part of the generated test's name, so it has to be unique and limited to
    // letters, digits and underscores.
    const char* name;
    std::function<void(CS_Channel&)> write;
    const char* bytes;
};

class ArgumentBytes : public ChannelTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ArgumentBytes, WritesTheWireForm) {
    CS_RCPtr<ProbeChannel*> channel = probe();
    GetParam().write(*channel.get());
    // The expected text goes through hex and toHex as well, so its spacing and letter case do not
    // matter and a mismatch prints as readable bytes.
    EXPECT_EQ(toHex(channel->written()), toHex(hex(GetParam().bytes)));
}

// In the signed compact form a byte carries seven bits, high bits first, and a set top bit
// announces more. One byte covers -64 to 63 and two cover -8192 to 8191. There is no three-byte
// form: 8192 takes four bytes holding 7, 7, 7 and 8 bits, 80 80 20 00. The unsigned form keeps its
// length in the top two bits of the first byte: 00 for one byte, 01 for two, 10 for four, 11 for
// five. So 64 becomes 40 40 and 0x4000 becomes 80 00 40 00.
const WriteCase kWriteCases[] = {
    {"int_0", [](CS_Channel& c) { c.writeInt(0); }, "00"},
    {"int_minus1", [](CS_Channel& c) { c.writeInt(-1); }, "7F"},
    {"int_63", [](CS_Channel& c) { c.writeInt(63); }, "3F"},
    {"int_64", [](CS_Channel& c) { c.writeInt(64); }, "80 40"},
    {"int_minus64", [](CS_Channel& c) { c.writeInt(-64); }, "40"},
    {"int_minus65", [](CS_Channel& c) { c.writeInt(-65); }, "FF 3F"},
    {"int_8191", [](CS_Channel& c) { c.writeInt(8191); }, "BF 7F"},
    {"int_8192", [](CS_Channel& c) { c.writeInt(8192); }, "80 80 20 00"},
    {"int_minus8192", [](CS_Channel& c) { c.writeInt(-8192); }, "C0 00"},
    {"int_minus8193", [](CS_Channel& c) { c.writeInt(-8193); }, "FF FF 5F FF"},
    {"int_2p28", [](CS_Channel& c) { c.writeInt(1 << 28); }, "88 80 80 00 00"},
    {"int_2p28m1", [](CS_Channel& c) { c.writeInt((1 << 28) - 1); }, "BF FF 7F FF"},
    {"int_min", [](CS_Channel& c) { c.writeInt(INT32_MIN); }, "C0 80 80 00 00"},
    {"int_max", [](CS_Channel& c) { c.writeInt(INT32_MAX); }, "BF FF FF FF 07"},
    {"unsigned_63", [](CS_Channel& c) { c.writeCompactUnsigned(63); }, "3F"},
    {"unsigned_64", [](CS_Channel& c) { c.writeCompactUnsigned(64); }, "40 40"},
    {"unsigned_3FFF", [](CS_Channel& c) { c.writeCompactUnsigned(0x3FFF); }, "7F FF"},
    {"unsigned_4000", [](CS_Channel& c) { c.writeCompactUnsigned(0x4000); }, "80 00 40 00"},
    {"unsigned_40000000", [](CS_Channel& c) { c.writeCompactUnsigned(0x40000000u); }, "C0 40 00 00 00"},
    {"boolean",
     [](CS_Channel& c) {
         c.writeByte(1);
         c.writeByte(0);
     },
     "01 00"},
    {"byte", [](CS_Channel& c) { c.writeByte(0x1FE); }, "FE"},
    {"short", [](CS_Channel& c) { c.writeShort(-2); }, "FF FE"},
    {"long_minus1",
     [](CS_Channel& c) {
         // A long travels as two compact integers, the high half first. For -1 both halves are -1,
         // hence 7F twice.
         c.writeInt(-1);
         c.writeInt(-1);
     },
     "7F 7F"},
    {"raw",
     [](CS_Channel& c) {
         // Raw bytes carry no count; the receiver has to know how many to expect.
         const uint8_t b[] = {9, 8, 7};
         c.write(b, 3);
     },
     "09 08 07"},
    {"utf_empty", [](CS_Channel& c) { c.writeUTF(L""); }, "00 00"},
    {"utf_ascii", [](CS_Channel& c) { c.writeUTF(L"Hi"); }, "00 02 48 69"},
    {"utf_two_byte", [](CS_Channel& c) { c.writeUTF(L"\u00E9"); }, "00 02 C3 A9"},
    {"utf_three_byte", [](CS_Channel& c) { c.writeUTF(L"\u0800"); }, "00 03 E0 A0 80"},
    {"utf_surrogate_pair", [](CS_Channel& c) { c.writeUTF(L"\U0001F600"); }, "00 06 ED A0 BD ED B8 80"},
    {"utf_stops_at_zero",
     [](CS_Channel& c) {
         // The text is taken up to its first zero, so the count is 1 and the B is never sent.
         const wchar_t t[] = {L'A', 0, L'B', 0};
         c.writeUTF(t);
     },
     "00 01 41"},
    {"compact_utf", [](CS_Channel& c) { c.writeCompactUTF(L"abc"); }, "03 61 62 63"},
    {"compact_utf_empty", [](CS_Channel& c) { c.writeCompactUTF(L""); }, "00"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ArgumentBytes, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

struct IntCase {
    int32_t value;
    const char* bytes;
};

TEST_F(ChannelTest, CompactIntegersReadBackAtEveryBoundary) {
    // The values sit on both sides of each length limit. Beyond 29 bits the five-byte form holds
    // 7, 7, 7, 8 and finally 3 bits: 1 << 28 shifted right by 11 is 0x20000, whose upper seven of
    // 21 bits are 8, which gives 88 80 80 and then 00 00.
    const IntCase cases[] = {{0, "00"},
                             {-1, "7F"},
                             {63, "3F"},
                             {64, "80 40"},
                             {-64, "40"},
                             {-65, "FF 3F"},
                             {8191, "BF 7F"},
                             {-8192, "C0 00"},
                             {8192, "80 80 20 00"},
                             {-8193, "FF FF 5F FF"},
                             {(1 << 28) - 1, "BF FF 7F FF"},
                             {-(1 << 28), "C0 80 00 00"},
                             {1 << 28, "88 80 80 00 00"},
                             {-(1 << 28) - 1, "F7 FF FF FF 07"},
                             {INT32_MIN, "C0 80 80 00 00"},
                             {INT32_MAX, "BF FF FF FF 07"}};
    for (const auto& c : cases) {
        CS_RCPtr<ProbeChannel*> written = probe();
        written->writeInt(c.value);
        EXPECT_EQ(toHex(written->written()), toHex(hex(c.bytes))) << c.value;
        CS_RCPtr<ProbeChannel*> reader = probe(c.bytes);
        EXPECT_EQ(reader->readInt(), c.value) << c.bytes;
        // Nothing left over means the reader found the length from the bytes themselves and took
        // exactly those the writer made.
        EXPECT_EQ(reader->available(), 0) << c.bytes;
        // Near the end of the output buffer: the same bytes, and one flush
        // exactly when they do not all fit.
        const size_t length = hex(c.bytes).size();
        // The buffer holds 4096 bytes. A five-byte value at 4091 just fits and causes no flush,
        // while at 4092 it would end at 4097 and causes one. At 4096 even a single byte does.
        for (int32_t position = 4090; position <= 4096; ++position) {
            CS_RCPtr<ProbeChannel*> edge = probe();
            edge->setOutputPosition(position);
            edge->writeInt(c.value);
            std::vector<uint8_t> all = edge->written();
            // An assertion rather than an expectation, because the next check slices the vector at
            // position. The offset holds with or without a flush, since written() puts the sent
            // bytes in front of the buffered ones.
            ASSERT_EQ(all.size(), static_cast<size_t>(position) + length) << c.value << " at " << position;
            EXPECT_EQ(toHex(std::vector<uint8_t>(all.begin() + position, all.end())), toHex(hex(c.bytes)))
                << c.value << " at " << position;
            EXPECT_EQ(edge->bufferFlushes, static_cast<size_t>(position) + length > 4096 ? 1 : 0)
                << c.value << " at " << position;
        }
    }
}

TEST_F(ChannelTest, ReadsEveryOtherKind) {
    // In reading order: two booleans (01, 02), the byte FE, the short FF FE, the longs 7F 7F and
    // 01 00, then three texts. The first and last text have a two-byte count and the middle one a
    // compact count. Counts are in bytes, not characters: the last text is one character in six
    // bytes.
    CS_RCPtr<ProbeChannel*> c =
        probe("01 02 FE FF FE 7F 7F 01 00 00 02 C3 A9 03 61 62 63 00 06 ED A0 BD ED B8 80");
    EXPECT_TRUE(c->readBoolean());
    EXPECT_FALSE(c->readBoolean());  // only the byte 1 is true
    // Bytes come back unsigned, 254 here, whereas the short after it is sign-extended to -2.
    EXPECT_EQ(c->readByte(), 0xFE);
    EXPECT_EQ(c->readShort(), -2);
    EXPECT_EQ(c->readLong(), -1);
    // High half 1 and low half 0, which also pins down the order of the halves.
    EXPECT_EQ(c->readLong(), INT64_C(0x100000000));
    // Without a buffer from the caller the text is allocated by the channel, and the caller has to
    // give it back with freeString. That returns true for a freed text and false for null.
    wchar_t* text = c->readUTF();
    EXPECT_STREQ(text, L"\u00E9");
    EXPECT_TRUE(CS_Channel::freeString(text));
    text = c->readCompactUTF();
    EXPECT_STREQ(text, L"abc");
    CS_Channel::freeString(text);
    text = c->readUTF();
    EXPECT_STREQ(text, L"\U0001F600");  // the surrogate pair is joined again
    CS_Channel::freeString(text);
    EXPECT_FALSE(CS_Channel::freeString(nullptr));
}

TEST_F(ChannelTest, StringFailures) {
    // Two kinds of failure are told apart: 11224 for a bad count or malformed text, 11018 for
    // input that ends too early. In sequence_past_count the byte A9 is there, but the count of 1
    // cuts the sequence in half. The last case decodes to a count of 0x20 << 15 = 1048576 with one
    // byte behind it, so it fails for want of data and not for its count.
    struct Case {
        const char* name;
        const char* input;
        bool compact;
        int id;
    } cases[] = {
        {"lead_then_bad_continuation", "00 02 C3 28", false, 11224},
        {"continuation_as_lead", "00 01 80", false, 11224},
        {"four_byte_lead", "00 04 F0 9F 98 80", false, 11224},
        {"sequence_past_count", "00 01 C3 A9", false, 11224},
        {"negative_compact_count", "7F", true, 11224},
        {"oversized_compact_count", "BF FF FF FF 07", true, 11224},
        {"count_beyond_data", "00 10 41 42", false, 11018},
        {"compact_count_beyond_data", "80 A0 00 00 41", true, 11018},
    };
    for (const auto& c : cases) {
        CS_RCPtr<ProbeChannel*> channel = probe(c.input);
        EXPECT_EQ(failureId([&] {
                      CS_Channel::freeString(c.compact ? channel->readCompactUTF() : channel->readUTF());
                  }),
                  c.id)
            << c.name;
    }

    // More than 65535 bytes: refused before anything is written.
    std::wstring big(21846, L'\u0800');
    CS_RCPtr<ProbeChannel*> channel = probe();
    // 21846 characters of three bytes each make 65538 bytes. One character fewer gives 65535, the
    // largest value the two-byte count can hold.
    EXPECT_EQ(failureId([&] { channel->writeUTF(big.c_str()); }), 11225);
    EXPECT_TRUE(channel->written().empty());
    big.pop_back();  // 65535 bytes fit
    channel->writeUTF(big.c_str());
    EXPECT_EQ(channel->written().size(), 2u + 65535u);
}

TEST_F(ChannelTest, ReadingPastTheDataFails) {
    // The top bit of 80 promises another byte, and the input ends there.
    CS_RCPtr<ProbeChannel*> channel = probe("80");
    EXPECT_EQ(failureId([&] { channel->readInt(); }), 11018);
    uint8_t buffer[4];
    CS_RCPtr<ProbeChannel*> shortInput = probe("01 02");
    EXPECT_EQ(failureId([&] { shortInput->readFully(buffer, 0, 4); }), 11018);
}

// --- buffer boundaries -------------------------------------------------------------

TEST_F(ChannelTest, WriteShortFlushesOnlyAbove4093) {
    // From 4093 the short ends at 4095 and stays buffered. From 4094 it would end at exactly 4096,
    // yet the buffer is flushed first. That is one byte stricter than writeInt, which fills the
    // buffer to the end.
    for (int32_t position : {4093, 4094}) {
        CS_RCPtr<ProbeChannel*> channel = probe();
        channel->setOutputPosition(position);
        channel->writeShort(0x1234);
        EXPECT_EQ(channel->bufferFlushes, position == 4094 ? 1 : 0) << position;
        EXPECT_EQ(channel->outputPosition(), position == 4094 ? 2 : 4095) << position;
    }
}

TEST_F(ChannelTest, BlocksFlushWhenTheyDoNotFitWithAByteToSpare) {
    std::vector<uint8_t> block(4096, 0xAB);
    struct Case {
        int32_t position;
        int32_t length;
        int flushes;
        int large;
    } cases[] = {
        {4000, 95, 0, 0},  // one byte to spare
        {4000, 96, 1, 0},  // exactly the free space
        {0, 4095, 0, 0},
        {10, 4096, 1, 1},  // 4096 bytes or more bypass the buffer
    };
    for (const auto& c : cases) {
        CS_RCPtr<ProbeChannel*> channel = probe();
        channel->setOutputPosition(c.position);
        channel->write(block.data(), c.length);
        EXPECT_EQ(channel->bufferFlushes, c.flushes) << c.position << "+" << c.length;
        EXPECT_EQ(channel->largeWrites, c.large) << c.position << "+" << c.length;
        // Counts the bytes passed to write, whichever way they went; the position set by hand adds
        // nothing.
        EXPECT_EQ(channel->getWrittenByteCount(), static_cast<uint32_t>(c.length));
    }
}

TEST_F(ChannelTest, AFullBufferIsSentBeforeTheNextByte) {
    CS_RCPtr<ProbeChannel*> channel = probe();
    for (int i = 0; i < 4096; ++i) channel->writeByte(i);
    // Filling the last byte does not flush by itself; the flush waits until the next byte needs
    // room.
    EXPECT_EQ(channel->bufferFlushes, 0);
    channel->writeInt(1000);  // two bytes: the first one finds the buffer full
    EXPECT_EQ(channel->bufferFlushes, 1);
    EXPECT_EQ(channel->sent.size(), 4096u);
    // Skips the three characters of each of the first 4096 bytes. 1000 is 7 * 128 + 104, so the
    // rest reads 87 68.
    EXPECT_EQ(toHex(channel->written()).substr(4096 * 3), "87 68");
}

TEST_F(ChannelTest, MarksKeepTheirBytesAcrossFills) {
    // 5000 bytes: the first fill takes 4096 of them.
    std::vector<uint8_t> data(5000);
    // Each byte is the low eight bits of its own offset, so a value read back tells where it came
    // from: offset 4090 gives FA.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    CS_RCPtr<ProbeChannel*> channel(new ProbeChannel(data));
    uint8_t skip[4090];
    channel->readFully(skip, 0, 4090);
    channel->markInput();  // at 4090
    uint8_t six[6];
    channel->readFully(six, 0, 6);
    // The first fill is now used up, with the mark six bytes before its end.
    EXPECT_EQ(channel->inputPosition(), 4096);
    channel->readByte();  // refill: the marked tail moves to the front
    EXPECT_EQ(channel->inputMark(), 0);
    // The six bytes kept since the mark, plus the one just read.
    EXPECT_EQ(channel->inputPosition(), 7);
    channel->resetInput();
    EXPECT_EQ(channel->inputPosition(), 0);
    EXPECT_EQ(channel->readByte(), static_cast<uint8_t>(4090));

    // A mark at 0 with the buffer used up is dropped by the next fill.
    CS_RCPtr<ProbeChannel*> dropped(new ProbeChannel(data));
    dropped->markInput();
    uint8_t all[4096];
    // Keeping the mark would mean keeping all 4096 bytes, which leaves the next fill no room. The
    // mark is given up so that reading can go on, and resetInput then fails.
    dropped->readFully(all, 0, 4096);
    dropped->readByte();
    EXPECT_EQ(dropped->inputMark(), -1);
    EXPECT_EQ(failureId([&] { dropped->resetInput(); }), 11031);
    // No output mark was ever set on this channel, and that fails with the same id.
    EXPECT_EQ(failureId([&] { dropped->resetOutput(); }), 11031);
}

TEST_F(ChannelTest, LargeReadsBypassTheBufferWithoutAMark) {
    std::vector<uint8_t> data(6000, 7);
    CS_RCPtr<ProbeChannel*> channel(new ProbeChannel(data));
    std::vector<uint8_t> out(6000);
    EXPECT_EQ(channel->read(out.data(), 0, 6000), 6000);
    // The limit stays 0 because the bytes went straight into the caller's array. The bit rate
    // below shows that such a read is measured all the same.
    EXPECT_EQ(channel->inputLimit(), 0);  // nothing went through the buffer
    EXPECT_GT(channel->getInputBitRate(), 0);
}

// Texts read back whole wherever they fall against the 4096-byte input buffer:
// before it ends, across its edge, and longer than a buffer or a caller's room.
TEST_F(ChannelTest, TextsReadBackAcrossTheBufferEdge) {
    const std::wstring longAscii(5000, L'a');
    std::wstring mixedLong;
    // One round is 1 + 1 + 2 + 3 + 6 = 13 bytes, 9100 in all. As 13 does not divide 4096, the
    // buffer edges cut the rounds at different places.
    for (int i = 0; i < 700; ++i) mixedLong += L"ab\u00E9\u20AC\U0001F600";
    const std::wstring texts[] = {
        L"Veltrane::TQP::DisplayClient",
        std::wstring(300, L'x'),
        longAscii,
        L"a\u00E9b\u0800c\U0001F600d",
        mixedLong,
    };
    // Bytes before the text: the text starts well inside, just before and at the edge.
    const int32_t pads[] = {0, 4080, 4093, 4094, 4095, 4096};
    for (const std::wstring& text : texts) {
        // The pad moves the count and the text across the edge. With the two-byte count, pad 4094
        // starts the text exactly at 4096, and pad 4095 splits the count itself.
        for (int32_t pad : pads) {
            for (bool compact : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "length " << text.size() << ", pad " << pad << (compact ? ", compact" : ""));
                CS_RCPtr<ProbeChannel*> writer = probe();
                std::vector<uint8_t> padding(static_cast<size_t>(pad), 0x11);
                writer->write(padding.data(), pad);
                if (compact) {
                    writer->writeCompactUTF(text.c_str());
                } else {
                    writer->writeUTF(text.c_str());
                }
                // A sentinel after the text: reading it back shows that the reader stopped right
                // at the text's end.
                writer->writeByte(0x7E);
                CS_RCPtr<ProbeChannel*> reader(new ProbeChannel(writer->written()));
                // One byte more than needed, so that the vector is not empty and data() is usable
                // at pad 0.
                std::vector<uint8_t> skipped(static_cast<size_t>(pad) + 1);
                reader->readFully(skipped.data(), 0, pad);
                wchar_t room[512];
                wchar_t* got = compact ? reader->readCompactUTF(room, 512) : reader->readUTF(room, 512);
                ASSERT_NE(got, nullptr);
                EXPECT_TRUE(std::wstring(got) == text);
                // A text that fits is returned in room itself, which is on the stack and must not
                // be freed. A longer one, such as the 5000 characters against a room of 512, comes
                // back in a block of its own.
                if (got != room) CS_Channel::freeString(got);
                EXPECT_EQ(reader->readByte(), 0x7E);
                EXPECT_EQ(reader->available(), 0);
            }
        }
    }
}

// --- request headers and component references ----------------------------------------

class HeaderTest : public ChannelTest {
protected:
    // Both sides get the same shape, root, 5, 7, but as separate objects; the ids alone link them.
    // The members depend on their order: the pair comes before the children, and each parent
    // before its child.
    MemoryChannelPair pair;
    CS_RCPtr<TestComponent*> child = pair.clientRoot()->addChild(5);
    CS_RCPtr<TestComponent*> grandchild = child->addChild(7);
    CS_RCPtr<TestComponent*> hostChild = pair.hostRoot()->addChild(5);
    CS_RCPtr<TestComponent*> hostGrandchild = hostChild->addChild(7);

    std::vector<uint8_t> headerOf(const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId id) {
        pair.client().writeComponent(target, id);
        pair.client().flush();
        // Taking the bytes empties the pipe, so the next header starts from nothing. Tests in
        // which the host still has to read use peek instead.
        return pair.toHost().take();
    }
};

TEST_F(HeaderTest, FullHeadersByteForByte) {
    // A full header is the compact value -64 (40), the depth, the ids from below the root down,
    // then the request id. Id 300 is 2 * 128 + 44, hence 82 2C. In id_minus64 the second 40 is an
    // ordinary id, because its place and not its value decides its meaning.
    struct Case {
        const char* name;
        CS_RCPtr<CS_ComponentNode*> target;
        CS_RequestId id;
        const char* bytes;
    } cases[] = {
        {"root", pair.clientRoot(), 0x100B, "40 00 A0 0B"},
        {"reply_id", pair.clientRoot(), 0x1002, "40 00 A0 02"},
        {"child", child, 7, "40 01 05 07"},
        {"grandchild", grandchild, 300, "40 02 05 07 82 2C"},
        {"id_minus64", child, -64, "40 01 05 40"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(headerOf(c.target, c.id)), toHex(hex(c.bytes))) << c.name;
}

TEST_F(HeaderTest, ComponentArgumentsName) {
    pair.client().writeComponentArgument(pair.clientRoot());
    pair.client().writeComponentArgument(grandchild);
    pair.client().flush();
    // An argument has no 40 in front and no request id behind: the root is the depth 0 alone, the
    // grandchild is 02 05 07.
    EXPECT_EQ(toHex(pair.toHost().peek()), "00 02 05 07");

    CS_Channel::Path path;
    EXPECT_EQ(pair.host().readComponentArgument(path).get(), pair.hostRoot().get());
    EXPECT_EQ(path.count, 0);
    EXPECT_EQ(pair.host().readComponentArgument(path).get(), hostGrandchild.get());
    ASSERT_EQ(path.count, 2);
    EXPECT_EQ(path.ids[0], 5);
    EXPECT_EQ(path.ids[1], 7);
}

TEST_F(HeaderTest, ComponentsOutsideTheTreeCannotBeWritten) {
    // The root of a tree of its own, so no path leads to it from the client's root. A null target
    // and a channel without a root fail with ids of their own.
    CS_RCPtr<TestComponent*> stray(new TestComponent());
    stray->addChild(1);
    EXPECT_EQ(failureId([&] { pair.client().writeComponentArgument(stray); }), 11068);
    EXPECT_EQ(failureId([&] { pair.client().writeComponent(CS_RCPtr<CS_ComponentNode*>(), 1); }), 3015);
    CS_RCPtr<ProbeChannel*> rootless = probe();
    EXPECT_EQ(failureId([&] { rootless->writeComponent(stray, 1); }), 3014);
}

TEST_F(HeaderTest, APathDeeperThanTenLevelsFailsCleanly) {
    CS_RCPtr<TestComponent*> node = pair.clientRoot();
    for (int level = 1; level <= 10; ++level) node = node->addChild(level);
    pair.client().writeComponentArgument(node);  // ten levels: fine
    pair.client().flush();
    EXPECT_EQ(toHex(pair.toHost().take()), "0A 01 02 03 04 05 06 07 08 09 0A");
    CS_RCPtr<TestComponent*> eleventh = node->addChild(11);
    EXPECT_EQ(failureId([&] { pair.client().writeComponentArgument(eleventh); }), 11121);
    // Flushing brings out whatever a half-written path had left in the buffer, so an empty pipe
    // proves that the depth is checked before the first byte.
    pair.client().flush();
    EXPECT_TRUE(pair.toHost().take().empty());  // nothing of it was written
}

TEST_F(HeaderTest, ShortHeadersAddressTheLastFullHeadersTarget) {
    // One full header with id 3, followed by two short ones, which consist of nothing but the
    // request ids 9 and 10.
    pair.toHost().write(hex("40 02 05 07 03  09  0A"));
    CS_RequestId id = 0;
    EXPECT_EQ(pair.host().readComponent(id).get(), hostGrandchild.get());
    EXPECT_EQ(id, 3);
    EXPECT_EQ(pair.host().readComponent(id).get(), hostGrandchild.get());
    EXPECT_EQ(id, 9);
    // The component leaves the tree: the next short header fails.
    hostChild->removeChild(7);
    FrameworkTestScope::clearLastError();
    // hostGrandchild still keeps the object alive, so this fails because the path no longer leads
    // to it in the tree. readComponent reports that by returning null, not by throwing, which is
    // why the last error is read directly.
    EXPECT_FALSE(pair.host().readComponent(id));
    EXPECT_EQ(FrameworkTestScope::lastError(), 11112);
}

TEST_F(HeaderTest, AFullHeaderThatFailsLeavesNoTargetForShortOnes) {
    // The root, then a path too long (its stored path is then empty, which is
    // the root's again), then a short header.
    pair.toHost().write(hex("40 00 03  40 0C  05"));
    CS_RequestId id = 0;
    EXPECT_EQ(pair.host().readComponent(id).get(), pair.hostRoot().get());
    FrameworkTestScope::clearLastError();
    // 0C asks for twelve levels. Reading stops after that count, so the 05 behind it is still
    // there as the next header.
    EXPECT_FALSE(pair.host().readComponent(id));
    EXPECT_EQ(FrameworkTestScope::lastError(), 11121);
    FrameworkTestScope::clearLastError();
    // Had the earlier root target survived, this would return the root. The id is filled in even
    // though no component is found.
    EXPECT_FALSE(pair.host().readComponent(id));
    EXPECT_EQ(id, 5);
    EXPECT_EQ(FrameworkTestScope::lastError(), 11112);
}

TEST_F(HeaderTest, HeadersThatNameNoComponent) {
    struct Case {
        const char* name;
        const char* bytes;
        int id;
    } cases[] = {
        {"no_child", "40 02 05 09 03", 11068},
        {"short_before_any_full", "03", 11112},
        {"path_of_12", "40 0C", 11121},
    };
    for (const auto& c : cases) {
        // A new pair for each case, because the last target and unread bytes of one case would
        // change the outcome of the next.
        MemoryChannelPair fresh;
        fresh.hostRoot()->addChild(5);
        fresh.toHost().write(hex(c.bytes));
        fresh.toHost().write(hex("40 00 0B"));  // the next request
        FrameworkTestScope::clearLastError();
        // The request's constructor turns the null component into an exception, which failureId
        // can catch.
        EXPECT_EQ(failureId([&] { CS_InRequest request(fresh.hostChannel()); }), c.id) << c.name;
        if (c.id == 11068) {
            // The whole header was read: the next request is found where it starts.
            CS_InRequest next(fresh.hostChannel());
            EXPECT_EQ(next.getRequestId(), 11);
            EXPECT_EQ(next.getTarget().get(), fresh.hostRoot().get());
            next.end();
        }
    }
}

// A stream that fails as a broken connection does.
class FailingStream : public InputStream {
public:
    // Both overloads throw, so it does not matter which one the channel uses to refill.
    int32_t read() override { throw IOException("Connection reset by peer"); }
    int32_t read(uint8_t*, int32_t, int32_t) override { throw IOException("Connection reset by peer"); }
};

TEST_F(HeaderTest, AnInputFailureWhileReadingAHeaderKeepsItsId) {
    CS_RCPtr<ProbeChannel*> channel = probe();
    FailingStream broken;
    // Replaces the byte array with the failing stream and supplies the root, without which a
    // header has nothing to resolve against.
    channel->initialize(pair.hostRoot(), &broken);
    FrameworkTestScope::clearLastError();
    CS_RequestId id = 0;
    // The stream's IOException arrives as a CS_Exception carrying 11114, while its own message is
    // kept for the log checked below.
    EXPECT_THROW(channel->readComponent(id), CS_Exception);
    EXPECT_EQ(FrameworkTestScope::lastError(), 11114);
    EXPECT_EQ(failureId([&] { CS_InRequest request{CS_RCPtr<CS_Channel*>(channel)}; }), 11114);
    scope.report();
    EXPECT_TRUE(scope.logContains(L"Connection reset by peer")) << scope.log();
    channel->release();
}

// A channel whose own refill lets the stream's failure through unconverted.
class RawFailureChannel : public ProbeChannel {
public:
    void fill(int32_t) override { throw IOException("Broken pipe"); }
};

TEST_F(HeaderTest, AnUnconvertedStreamFailureStillCountsAsInput) {
    CS_RCPtr<RawFailureChannel*> channel(new RawFailureChannel());
    // The null stream is never reached, since fill throws first. The IOException then meets the
    // header code unconverted and still has to end as 11114.
    channel->initialize(pair.hostRoot(), nullptr);
    EXPECT_EQ(failureId([&] { CS_InRequest request{CS_RCPtr<CS_Channel*>(channel)}; }), 11114);
    channel->release();
}

// --- channel slots ------------------------------------------------------------------

std::vector<uint32_t> g_cleaned;
// Records into a global because a slot's cleanup is a plain function without context. The test
// clears the list before each thing it measures.
void cleanup(uint32_t value) { g_cleaned.push_back(value); }

TEST_F(ChannelTest, SlotsCallTheirCleanupWithEachChannelsValue) {
    int32_t slots[CS_Channel::kSlotCount];
    int32_t taken = 0;
    // Takes slots until none is left, shown by a negative result. Slots belong to the whole
    // process, so the test expects some to be free but not a fixed number.
    for (int32_t slot; (slot = CS_Channel::allocateSlot(&cleanup)) >= 0;) slots[taken++] = slot;
    EXPECT_GT(taken, 0);
    EXPECT_EQ(CS_Channel::allocateSlot(nullptr), -1);
    g_cleaned.clear();
    {
        CS_RCPtr<ProbeChannel*> channel = probe();
        channel->setSlotValue(slots[0], 77);
        channel->setSlotValue(40, 1);  // ignored
        EXPECT_EQ(channel->getSlotValue(slots[0]), 77u);
        EXPECT_EQ(channel->getSlotValue(40), 0u);
    }
    // Destroying the channel runs the cleanup once for each slot taken, including those whose
    // value was never set. That is why the number matches and 77 is just one of the values.
    EXPECT_EQ(g_cleaned.size(), static_cast<size_t>(taken));
    EXPECT_NE(std::find(g_cleaned.begin(), g_cleaned.end(), 77u), g_cleaned.end());
    // Slots outlive the test unless they are given back; later channels would go on calling
    // cleanup and later callers would find none free. The new channel below shows that a freed
    // slot no longer runs its cleanup.
    for (int32_t i = 0; i < taken; ++i) CS_Channel::freeSlot(slots[i]);
    CS_Channel::freeSlot(99);
    g_cleaned.clear();
    { CS_RCPtr<ProbeChannel*> channel = probe(); }
    EXPECT_TRUE(g_cleaned.empty());
}

}  // namespace
