/*
 * Covers a pair of streams that carry data as encrypted packets: the output stream gathers bytes
 * until a flush, a close or the size limit, then sends a length word, the payload and fill up to
 * whole cipher blocks. The input stream decrypts the packets in order and hands out only the
 * payload. Fixed wire bytes pin down the format, a cipher that changes nothing lets tests write
 * frames by hand, and the last test runs both ends in two threads over a ring buffer. With CBC the
 * chain runs across packets, so both sides have to start from the same initial vector and handle
 * every packet in turn.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ByteArrayInputStream.h"
#include "CBCCipher.h"
#include "CipherInputStream.h"
#include "CipherOutputStream.h"
#include "CircularByteArray.h"
#include "CircularByteArrayInputStream.h"
#include "CircularByteArrayOutputStream.h"
#include "DES.h"
#include "Mutex.h"
#include "Signal.h"
#include "Throwable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits at a time; a single digit left at the end is ignored, and text that is not
// hexadecimal makes std::stoul throw.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Collects what reaches it and counts flushes and closes.
class RecordingOutput : public OutputStream {
public:
    using OutputStream::write;
    // Single bytes are not counted in writes, so a count of 1 means one block write.
    void write(int32_t b) override { bytes.push_back(static_cast<uint8_t>(b)); }
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override {
        ++writes;
        bytes.insert(bytes.end(), buffer + offset, buffer + offset + length);
    }
    void flush() override { ++flushes; }
    void close() override { ++closes; }

    Bytes bytes;
    int writes = 0, flushes = 0, closes = 0;
};

// Block cipher that leaves blocks as they are, so tests can write packet frames directly.
class PlainBlocks : public Cipher {
public:
    int getBlockSize() const override { return 8; }
    void encryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override {
        // Input and output may be the same buffer, which memmove allows.
        std::memmove(out + outOffset, in + inOffset, 8);
    }
    void decryptBlock(const uint8_t* in, int inOffset, uint8_t* out, int outOffset) override {
        std::memmove(out + outOffset, in + inOffset, 8);
    }
};

// The expected wire bytes in the tests hold only for this key and this initial vector.
const uint64_t kKey = 0x0123456789ABCDEFull;
const Bytes kIv = hex("1234567890ABCDEF");

// One read() stops at the end of a packet and may return less than asked, so this goes on until
// the count is reached. A result of 0 or less ends it early and shortens the result; exceptions
// pass through to the caller.
Bytes readAll(CipherInputStream& in, size_t count) {
    Bytes out(count);
    size_t at = 0;
    while (at < count) {
        const int32_t n = in.read(out.data(), static_cast<int32_t>(at), static_cast<int32_t>(count - at));
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    out.resize(at);
    return out;
}

// Packets on the wire, DES-CBC: the length word counts itself and is encrypted with the payload.
struct PacketCase {
    const char* name;
    const char* payload;
    const char* wire;
};

// The length is 4 plus the payload, and 0x55 fills the rest of the last 8-byte block. One byte
// gives 5 and 3 fill bytes, four bytes give 8 and none, five bytes give 9 and 7 fill bytes.
const PacketCase kPacketCases[] = {
    // 00000005 41 555555
    {"OneByte", "41", "7CAF20031E80A7C6"},
    // 00000008 01020304: one block without fill
    {"FourBytes", "01020304", "F38894A84F272453"},
    // 00000009 01020304 | 05 55555555555555
    {"FiveBytes", "0102030405", "7D2043EAB08EA4ECEAC7F49AC0858289"},
};

class CipherPacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(CipherPacket, WriteAndReadByteForByte) {
    const PacketCase& c = GetParam();
    const Bytes payload = hex(c.payload), wire = hex(c.wire);

    DES des(kKey);
    CBCCipher writerCipher(des, kIv.data());
    RecordingOutput sink;
    CipherOutputStream out(&sink, writerCipher);
    out.write(payload.data(), static_cast<int32_t>(payload.size()));
    // Writing only gathers the data; nothing leaves before the flush, which then sends the whole
    // packet in a single write.
    EXPECT_TRUE(sink.bytes.empty());
    out.flush();
    EXPECT_EQ(sink.bytes, wire);
    EXPECT_EQ(sink.writes, 1);
    EXPECT_EQ(sink.flushes, 1);

    // The reader has a cipher of its own, so its chain starts from the initial vector just as the
    // writer's did.
    CBCCipher readerCipher(des, kIv.data());
    ByteArrayInputStream source(wire.data(), static_cast<int32_t>(wire.size()));
    CipherInputStream in(&source, readerCipher);
    EXPECT_EQ(readAll(in, payload.size()), payload);
    // Fill does not count as data, so nothing is left once the payload has been read.
    EXPECT_EQ(in.available(), 0);
}

INSTANTIATE_TEST_SUITE_P(Wire, CipherPacket, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CipherOutputStream, PacketsChainOnAndDecryptOnlyInOrder) {
    DES des(kKey);
    CBCCipher cipher(des, kIv.data());
    RecordingOutput sink;
    CipherOutputStream out(&sink, cipher);
    out.write('A');
    out.flush();
    out.write('B');
    out.write('C');
    out.flush();
    // 0000000541555555 then 0000000642435555, one CBC chain.
    EXPECT_EQ(sink.bytes, hex("7CAF20031E80A7C6C6451451F70BE47D"));

    CBCCipher inOrder(des, kIv.data());
    ByteArrayInputStream source(sink.bytes.data(), static_cast<int32_t>(sink.bytes.size()));
    CipherInputStream in(&source, inOrder);
    EXPECT_EQ(readAll(in, 3), hex("414243"));

    // The second packet alone, with a fresh chain, is not the same plaintext.
    CBCCipher fresh(des, kIv.data());
    // Starts at byte 8, the first block of the second packet, whose predecessor in the chain is
    // the last block of the first packet and not the initial vector.
    ByteArrayInputStream second(sink.bytes.data(), 8, 16);
    CipherInputStream alone(&second, fresh);
    Bytes got;
    try {
        // With the wrong predecessor the first block, length word included, decrypts to something
        // else. The read may throw, which leaves the result empty, or return other bytes; both
        // satisfy the check.
        got = readAll(alone, 2);
    } catch (const IOException&) {
    }
    EXPECT_NE(got, hex("4243"));
}

TEST(CipherOutputStream, FlushWithoutDataSendsNothingButFlushes) {
    DES des(kKey);
    CBCCipher cipher(des, kIv.data());
    RecordingOutput sink;
    CipherOutputStream out(&sink, cipher);
    // An empty packet is not made, as its length of 4 would be refused by the reader. The flush
    // still goes on to the inner stream.
    out.flush();
    out.flush();
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_EQ(sink.flushes, 2);
}

TEST(CipherOutputStream, CloseSendsWhatWasWrittenThenClosesInner) {
    DES des(kKey);
    CBCCipher cipher(des, kIv.data());
    RecordingOutput sink;
    CipherOutputStream out(&sink, cipher);
    out.write('A');
    // No flush() comes before this, so close() itself has to send the gathered byte, and then
    // closes the inner stream once.
    out.close();
    EXPECT_EQ(sink.bytes, hex("7CAF20031E80A7C6"));
    EXPECT_EQ(sink.closes, 1);
}

TEST(CipherInputStream, ReadAndSkipStopAtThePacketEnd) {
    PlainBlocks plain;
    // Packet of 3 bytes, then packet of 5 bytes.
    const Bytes wire = hex("000000076162635500000009646566676855555555555555");
    ByteArrayInputStream source(wire.data(), static_cast<int32_t>(wire.size()));
    CipherInputStream in(&source, plain);
    // Before the first read no packet is open, so this is the plain count of the inner stream's
    // bytes.
    EXPECT_EQ(in.available(), static_cast<int32_t>(wire.size()));
    EXPECT_EQ(in.read(), 'a');
    // The 2 payload bytes left in the open packet plus the 16 raw bytes of the next one, whose
    // length word is still unread.
    EXPECT_EQ(in.available(), 2 + 16);

    uint8_t buf[100];
    EXPECT_EQ(in.read(buf, 0, 100), 2);
    EXPECT_EQ(std::string(buf, buf + 2), "bc");
    EXPECT_EQ(in.available(), 16) << "the next packet is not touched";
    // A read of zero bytes returns at once and does not open the next packet.
    EXPECT_EQ(in.read(buf, 0, 0), 0);
    EXPECT_EQ(in.available(), 16);

    // The open packet is used up, so this opens the second one and leaves 3 bytes, which is all
    // that skip(100) can then pass over.
    EXPECT_EQ(in.skip(2), 2);
    EXPECT_EQ(in.skip(100), 3);
    EXPECT_EQ(in.available(), 0);
}

struct LengthCase {
    const char* name;
    const char* wire;
    bool accepted;
};

// The length word as it arrives; refused before anything else is read or allocated.
const LengthCase kLengthCases[] = {
    {"Five", "0000000541555555", true},          {"Four", "0000000455555555", false},
    {"Zero", "0000000055555555", false},         {"MinusOne", "FFFFFFFF55555555", false},
    {"MostNegative", "8000000055555555", false}, {"OneAboveLimit", "0320000155555555", false},
    {"Largest", "7FFFFFFF55555555", false},
};

class CipherPacketLength : public ::testing::TestWithParam<LengthCase> {};

// A valid length lies between 5, the word itself and one byte, and 0x3200000. It is treated as
// signed, so FFFFFFFF is -1 and fails as too small; both ends give the same message.
TEST_P(CipherPacketLength, RefusedOutsideFiveToLimit) {
    const LengthCase& c = GetParam();
    PlainBlocks plain;
    const Bytes wire = hex(c.wire);
    ByteArrayInputStream source(wire.data(), static_cast<int32_t>(wire.size()));
    CipherInputStream in(&source, plain);
    if (c.accepted) {
        EXPECT_EQ(in.read(), 0x41);
        return;
    }
    try {
        in.read();
        FAIL() << "accepted";
    } catch (const IOException& e) {
        EXPECT_STREQ(e.getMessage(), "CipherInputStream packet size limit exceeded.");
    }
}

INSTANTIATE_TEST_SUITE_P(Wire, CipherPacketLength, ::testing::ValuesIn(kLengthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CipherInputStream, EndOfDataInsideAPacket) {
    PlainBlocks plain;
    // The data ends before the length word, inside it, after a first block whose length of 9 calls
    // for a second one, and one byte into that second block. All four must report the same end of
    // file.
    for (const char* wire : {"", "000000", "0000000961626364", "000000096162636465"}) {
        const Bytes bytes = hex(wire);
        ByteArrayInputStream source(bytes.data(), static_cast<int32_t>(bytes.size()));
        CipherInputStream in(&source, plain);
        try {
            in.read();
            FAIL() << wire;
        } catch (const IOException& e) {
            EXPECT_STREQ(e.getMessage(), "End of file") << wire;
        }
    }
}

// The writer never makes a packet above the limit: a larger payload goes out as a full
// packet of exactly the limit, then the rest; the reader accepts the full one.
TEST(CipherStreams, PayloadAboveTheLimitIsSplit) {
    PlainBlocks plain;
    RecordingOutput sink;
    CipherOutputStream out(&sink, plain);
    // Ten bytes more than one packet can carry. The multiplied index gives a pattern in which lost
    // or shifted bytes show up.
    Bytes payload(static_cast<size_t>(CipherOutputStream::kMaxPayload) + 10);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    // The large write then starts with 1000 bytes already gathered, so the split falls inside it
    // and not at its start.
    out.write(payload.data(), 0, 1000);
    out.write(payload.data(), 1000, static_cast<int32_t>(payload.size() - 1000));
    out.flush();

    // The full packet takes 0x3200000 bytes. The 10 bytes left over and their length word make 14,
    // the 0x0E checked below, which is filled up to 16.
    ASSERT_EQ(sink.bytes.size(), 0x3200000u + 16u);
    EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + 4), hex("03200000"));
    EXPECT_EQ(Bytes(sink.bytes.begin() + 0x3200000, sink.bytes.begin() + 0x3200004), hex("0000000E"));

    ByteArrayInputStream source(sink.bytes.data(), static_cast<int32_t>(sink.bytes.size()));
    CipherInputStream in(&source, plain);
    EXPECT_EQ(readAll(in, payload.size()), payload);
}

// Many packets of random sizes through the ring pipe, one CBC cipher serving the writing
// thread's encrypting chain and the reading thread's decrypting chain.
TEST(CipherStreams, RoundTripThroughPipe) {
    // Smaller than the largest writes, so the writer has to wait until the reader makes room; both
    // ends in one thread would block.
    CircularByteArray ring(12048);
    Mutex lock;
    Signal room, data;
    CircularByteArrayInputStream pipeIn;
    CircularByteArrayOutputStream pipeOut;
    // Both ends have to share the same lock, signals and ring, as each end waits for what the
    // other one signals.
    pipeIn.attach(&lock, &room, &data, &ring);
    pipeOut.attach(&lock, &room, &data, &ring);

    DES des(kKey);
    CBCCipher cipher(des, kIv.data());

    // A fixed seed gives the same plan and data in every run.
    std::mt19937 rng(7);
    Bytes sent;
    std::vector<std::pair<size_t, bool>> plan;  // write sizes, flush after
    for (int i = 0; i < 400; ++i) {
        // Every 50th write has 30000 to 39999 bytes and the others 0 to 699, so empty writes occur
        // as well.
        const size_t n = (i % 50 == 0) ? 30000 + rng() % 10000 : rng() % 700;
        // About a third of the writes are not flushed, so their bytes go out in one packet with
        // those that follow.
        plan.emplace_back(n, rng() % 3 != 0);
        for (size_t k = 0; k < n; ++k) sent.push_back(static_cast<uint8_t>(rng()));
    }

    std::thread writer([&] {
        CipherOutputStream out(&pipeOut, cipher);
        size_t at = 0;
        for (const auto& step : plan) {
            // A size of 1 takes the single-byte overload, so both ways of writing are mixed in one
            // stream.
            if (step.first == 1)
                out.write(sent[at]);
            else
                out.write(sent.data(), static_cast<int32_t>(at), static_cast<int32_t>(step.first));
            at += step.first;
            if (step.second) out.flush();
        }
        // Sends what the last steps left without a flush; without it the reader could wait for
        // bytes that never come.
        out.close();
    });

    CipherInputStream in(&pipeIn, cipher);
    Bytes received;
    std::string failure;
    // An exception is kept as text and not let through: leaving the test before join() would
    // destroy a running std::thread, which ends the program.
    try {
        received = readAll(in, sent.size());
    } catch (const Throwable& e) {
        failure = e.getMessage() ? e.getMessage() : "?";
    }
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(received.size(), sent.size());
    // Compared as a plain bool, so a mismatch does not print the contents of both vectors.
    EXPECT_TRUE(received == sent);
}

}  // namespace
