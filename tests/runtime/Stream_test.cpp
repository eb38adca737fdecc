#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "ByteFunctions.h"
#include "FilterInputStream.h"
#include "Throwable.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <class F>
std::string ioMessage(F&& f) {
    try {
        f();
    } catch (const IOException& e) {
        return e.getMessage() ? e.getMessage() : "";
    }
    return "<no exception>";
}

// Delivers its bytes in scripted chunks, one chunk per multi-byte read, and reports as
// available only what is left of the current chunk. Counts reads so a test can see
// whether a caller asked for more than was on hand.
class ChunkedStream : public InputStream {
public:
    explicit ChunkedStream(std::vector<Bytes> chunks) : chunks_(std::move(chunks)) {}

    using InputStream::read;
    int32_t read() override {
        uint8_t b;
        return read(&b, 0, 1) == 1 ? b : -1;
    }
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        ++reads;
        if (length < 1) return 0;
        if (chunk_ >= chunks_.size()) return -1;
        const Bytes& c = chunks_[chunk_];
        int32_t n = std::min<int32_t>(length, static_cast<int32_t>(c.size() - pos_));
        std::copy(c.begin() + pos_, c.begin() + pos_ + n, buffer + offset);
        pos_ += n;
        if (pos_ == c.size()) {
            ++chunk_;
            pos_ = 0;
            chunkDone_ = true;
        }
        return n;
    }
    int32_t available() override {
        if (chunkDone_ || chunk_ >= chunks_.size()) return 0;
        return static_cast<int32_t>(chunks_[chunk_].size() - pos_);
    }
    // The next chunk "arrives".
    void arrive() { chunkDone_ = false; }

    int reads = 0;

private:
    std::vector<Bytes> chunks_;
    size_t chunk_ = 0;
    size_t pos_ = 0;
    bool chunkDone_ = false;
};

// Records each write call it receives.
class RecordingOutput : public OutputStream {
public:
    using OutputStream::write;
    void write(int32_t b) override {
        calls.push_back({static_cast<uint8_t>(b)});
        data.push_back(static_cast<uint8_t>(b));
    }
    void write(const uint8_t* buffer, int32_t offset, int32_t length) override {
        calls.emplace_back(buffer + offset, buffer + offset + length);
        data.insert(data.end(), buffer + offset, buffer + offset + length);
    }
    void flush() override { ++flushes; }
    void close() override { ++closes; }

    std::vector<Bytes> calls;
    Bytes data;
    int flushes = 0;
    int closes = 0;
};

// Only single-byte reads: exercises the base class's multi-byte read.
class SingleByteStream : public InputStream {
public:
    explicit SingleByteStream(Bytes data) : data_(std::move(data)) {}
    using InputStream::read;
    int32_t read() override { return pos_ < data_.size() ? data_[pos_++] : -1; }

private:
    Bytes data_;
    size_t pos_ = 0;
};

}  // namespace

TEST(ByteArrayInputStream, SingleBytesThenEndOfDataDistinctFromFF) {
    const uint8_t data[] = {0x01, 0xFF, 0x00};
    ByteArrayInputStream in(data, 3);
    EXPECT_EQ(in.read(), 0x01);
    EXPECT_EQ(in.read(), 0xFF);
    EXPECT_EQ(in.read(), 0x00);
    EXPECT_EQ(in.read(), -1);
    EXPECT_EQ(in.read(), -1);
    uint8_t buf[4];
    EXPECT_EQ(in.read(buf, 0, 4), -1);
}

TEST(ByteArrayInputStream, BlockReadsSkipMarkAndRange) {
    const uint8_t data[] = {10, 11, 12, 13, 14, 15, 16, 17};
    ByteArrayInputStream in(data, 2, 7);  // positions 2..6
    EXPECT_EQ(in.available(), 5);
    uint8_t buf[8] = {};
    EXPECT_EQ(in.read(buf, 1, 2), 2);
    EXPECT_EQ(buf[1], 12);
    EXPECT_EQ(buf[2], 13);
    in.mark(0);
    EXPECT_EQ(in.skip(-3), 0);
    EXPECT_EQ(in.skip(100), 3);
    EXPECT_EQ(in.available(), 0);
    EXPECT_EQ(in.read(buf, 0, 0), -1);  // end of data wins over a zero length
    EXPECT_TRUE(in.markSupported());
    in.reset();
    EXPECT_EQ(in.read(buf, 0, 8), 3);
    EXPECT_EQ(buf[0], 14);
    EXPECT_EQ(buf[2], 16);
}

TEST(InputStream, DefaultBlockReadKeepsFFBytesAndStopsAtEnd) {
    SingleByteStream in({0xFF, 0x41, 0xFF});
    uint8_t buf[8] = {};
    EXPECT_EQ(in.read(buf, 0, 8), 3);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[2], 0xFF);
    EXPECT_EQ(in.read(buf, 0, 8), -1);
    EXPECT_EQ(in.read(buf, 0, 0), 0);
    EXPECT_EQ(ioMessage([&] { in.reset(); }), "mark/reset not supported");
    EXPECT_FALSE(in.markSupported());
    EXPECT_EQ(in.available(), 0);

    SingleByteStream skipper({1, 2, 3, 4, 5});
    EXPECT_EQ(skipper.skip(3), 3);
    EXPECT_EQ(skipper.read(), 4);
    EXPECT_EQ(skipper.skip(10), 1);
    EXPECT_EQ(skipper.skip(10), 0);
}

TEST(FilterInputStream, TwoArgumentReadGoesThroughOwnThreeArgumentRead) {
    struct Counting : FilterInputStream {
        using FilterInputStream::FilterInputStream;
        using FilterInputStream::read;
        int32_t read(uint8_t* b, int32_t off, int32_t len) override {
            ++calls;
            return FilterInputStream::read(b, off, len);
        }
        int calls = 0;
    };
    const uint8_t data[] = {1, 2, 3};
    ByteArrayInputStream base(data, 3);
    Counting in(&base);
    uint8_t buf[3];
    EXPECT_EQ(in.read(buf, 3), 3);
    EXPECT_EQ(in.calls, 1);
    EXPECT_EQ(in.available(), 0);
}

TEST(OutputStream, DeletingThroughTheBaseRunsTheSubclassDestructor) {
    struct Tracked : OutputStream {
        explicit Tracked(bool& gone) : gone_(gone) {}
        ~Tracked() override { gone_ = true; }
        using OutputStream::write;
        void write(int32_t) override {}
        bool& gone_;
    };
    bool gone = false;
    OutputStream* out = new Tracked(gone);
    delete out;
    EXPECT_TRUE(gone);
}

TEST(ByteArrayOutputStream, OwnedBufferGrowsKeepingOrder) {
    ByteArrayOutputStream out;
    int32_t capacity = 0;
    out.getBuffer(&capacity);
    EXPECT_EQ(capacity, 32);
    Bytes expected;
    for (int i = 0; i < 40; ++i) {
        out.write(i);
        expected.push_back(static_cast<uint8_t>(i));
    }
    Bytes block(100);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(200 + i);
    out.write(block.data(), 0, 100);
    expected.insert(expected.end(), block.begin(), block.end());
    ASSERT_EQ(out.size(), 140);
    uint8_t* buf = out.getBuffer(&capacity);
    EXPECT_GE(capacity, 140);
    EXPECT_EQ(Bytes(buf, buf + 140), expected);

    RecordingOutput sink;
    out.writeTo(sink);
    EXPECT_EQ(sink.data, expected);
    out.reset();
    EXPECT_EQ(out.size(), 0);
}

TEST(ByteArrayOutputStream, CallersBufferHasFixedSize) {
    uint8_t fixed[4];
    ByteArrayOutputStream out(fixed, 4);
    for (int i = 0; i < 4; ++i) out.write(i);
    EXPECT_EQ(ioMessage([&] { out.write(4); }), "Exceeds length of unowned buffer");
    ByteArrayOutputStream out2(fixed, 4);
    const uint8_t five[5] = {};
    EXPECT_EQ(ioMessage([&] { out2.write(five, 0, 5); }), "Exceeds length of unowned buffer");
    EXPECT_EQ(out2.size(), 0);
}

TEST(ByteArrayOutputStream, SetBufferOnlyBeforeTheFirstWrite) {
    uint8_t mine[8];
    ByteArrayOutputStream out;
    EXPECT_FALSE(out.setBuffer(nullptr, 8));
    EXPECT_TRUE(out.setBuffer(mine, 8));
    int32_t capacity = 0;
    EXPECT_EQ(out.getBuffer(&capacity), mine);
    EXPECT_EQ(capacity, 8);
    out.write(7);
    EXPECT_EQ(mine[0], 7);
    uint8_t other[8];
    EXPECT_FALSE(out.setBuffer(other, 8));
}

TEST(ByteArrayOutputStream, SizeNeverPassesSigned32Bits) {
    ByteArrayOutputStream out;
    out.write(1);
    // Refused before any allocation or copy: the source is never touched.
    const uint8_t dummy = 0;
    EXPECT_NE(ioMessage([&] { out.write(&dummy, 0, INT32_MAX); }), "<no exception>");
    EXPECT_EQ(out.size(), 1);
}

TEST(BufferedInputStream, ShortStreamThenEnd) {
    Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
    ByteArrayInputStream base(ten.data(), 10);
    BufferedInputStream in(&base);
    uint8_t buf[20];
    EXPECT_EQ(in.read(buf, 0, 20), 10);
    EXPECT_EQ(Bytes(buf, buf + 10), ten);
    EXPECT_EQ(in.read(buf, 0, 20), -1);
    EXPECT_EQ(ioMessage([&] { in.read(); }), "End of File");
}

TEST(BufferedInputStream, ResetWithoutMarkFails) {
    ByteArrayInputStream base(nullptr, 0);
    BufferedInputStream in(&base);
    EXPECT_TRUE(in.markSupported());
    EXPECT_EQ(ioMessage([&] { in.reset(); }), "Resetting to invalid mark");
}

TEST(BufferedInputStream, MarkSurvivesRefillsWithinItsLimit) {
    Bytes data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    // Marks at 0 (buffer grows) and inside the buffer (bytes move to the front).
    for (int32_t markAt : {0, 3}) {
        SCOPED_TRACE(markAt);
        ByteArrayInputStream base(data.data(), 64);
        BufferedInputStream in(&base, 4);
        for (int32_t i = 0; i < markAt; ++i) EXPECT_EQ(in.read(), data[i]);
        in.mark(20);
        Bytes first;
        for (int i = 0; i < 18; ++i) first.push_back(static_cast<uint8_t>(in.read()));
        in.reset();
        for (int i = 0; i < 18; ++i) EXPECT_EQ(in.read(), first[i]) << i;
        EXPECT_EQ(first, Bytes(data.begin() + markAt, data.begin() + markAt + 18));
    }
}

TEST(BufferedInputStream, BlockReadDoesNotWaitForMoreThanIsOnHand) {
    ChunkedStream base({{1, 2, 3, 4, 5}, {6, 7, 8}});
    BufferedInputStream in(&base, 8);
    uint8_t buf[7];
    EXPECT_EQ(in.read(buf, 0, 7), 5);
    EXPECT_EQ(base.reads, 1);  // a second read would block a connection reader
    base.arrive();
    EXPECT_EQ(in.read(buf, 0, 7), 3);
    EXPECT_EQ(buf[2], 8);
}

TEST(BufferedInputStream, LargeReadsBypassAndSmallReadsCombine) {
    ChunkedStream base({{1, 2, 3}, {4, 5, 6, 7, 8, 9}});
    BufferedInputStream in(&base, 4);
    EXPECT_EQ(in.read(), 1);
    base.arrive();
    uint8_t buf[8];
    // 2 buffered bytes, then the rest from what the wrapped stream has on hand.
    EXPECT_EQ(in.read(buf, 0, 8), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(BufferedInputStream, SkipWithinBufferThenThroughWrappedStream) {
    Bytes data(30);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ByteArrayInputStream base(data.data(), 30);
    BufferedInputStream in(&base, 8);
    EXPECT_EQ(in.read(), 0);  // 7 left in the buffer
    EXPECT_EQ(in.skip(-1), 0);
    EXPECT_EQ(in.skip(3), 3);
    EXPECT_EQ(in.read(), 4);
    EXPECT_EQ(in.available(), 3 + 22);
    EXPECT_EQ(in.skip(13), 13);
    EXPECT_EQ(in.read(), 18);
    EXPECT_EQ(in.skip(100), 11);
}

TEST(BufferedOutputStream, BuffersUntilFlushAndSendsLargeBlocksDirectly) {
    RecordingOutput sink;
    BufferedOutputStream out(&sink, 4);
    const uint8_t three[] = {1, 2, 3};
    out.write(three, 0, 3);
    EXPECT_TRUE(sink.calls.empty());
    out.flush();
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0], (Bytes{1, 2, 3}));
    EXPECT_EQ(sink.flushes, 1);

    out.write(9);
    const uint8_t eight[] = {10, 11, 12, 13, 14, 15, 16, 17};
    out.write(eight, 0, 8);
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[1], (Bytes{9}));
    EXPECT_EQ(sink.calls[2], Bytes(eight, eight + 8));

    // A block that does not fit in the free part pushes the buffered bytes out first.
    out.write(three, 0, 3);
    out.write(three, 0, 2);
    ASSERT_EQ(sink.calls.size(), 4u);
    EXPECT_EQ(sink.calls[3], (Bytes{1, 2, 3}));
    out.write(20);
    out.write(21);
    out.write(22);  // buffer full: 1 2 20 21 leave
    ASSERT_EQ(sink.calls.size(), 5u);
    EXPECT_EQ(sink.calls[4], (Bytes{1, 2, 20, 21}));
}

TEST(BufferedOutputStream, CloseWritesBufferedBytesFirst) {
    RecordingOutput sink;
    BufferedOutputStream out(&sink, 16);
    const uint8_t data[] = {5, 6, 7};
    out.write(data, 0, 3);
    out.close();
    EXPECT_EQ(sink.data, Bytes(data, data + 3));
    EXPECT_EQ(sink.closes, 1);
}

TEST(ByteFunctions, BigEndianPacking) {
    uint8_t buf[12] = {};
    packBigEndian64(0x0102030405060708ull, buf, 2);
    EXPECT_EQ(Bytes(buf, buf + 12), (Bytes{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(unpackBigEndian64(buf, 2), 0x0102030405060708ull);
    packBigEndian32(0xCAFEBABEu, buf, 8);
    EXPECT_EQ(buf[8], 0xCA);
    EXPECT_EQ(buf[11], 0xBE);
    EXPECT_EQ(unpackBigEndian32(buf, 8), 0xCAFEBABEu);

    const uint32_t words[] = {0, 0x11223344u, 0xA0B0C0D0u};
    uint8_t packed[9] = {};
    packBigEndian32Array(words, 1, 2, packed, 1);
    EXPECT_EQ(Bytes(packed, packed + 9), (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0}));
    uint32_t back[3] = {};
    unpackBigEndian32Array(packed, 1, 2, back, 1);
    EXPECT_EQ(back[1], 0x11223344u);
    EXPECT_EQ(back[2], 0xA0B0C0D0u);
}

TEST(ByteFunctions, CompareAndFill) {
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {1, 2, 4};
    struct Case {
        const uint8_t* first;
        int32_t firstLength;
        const uint8_t* second;
        int32_t secondLength;
        bool equal;
    } cases[] = {
        {a, 3, a, 3, true},  {a, 3, b, 3, false}, {a, 2, b, 2, true},
        {a, 3, a, 2, false}, {a, 0, b, 0, true},  {nullptr, 0, nullptr, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalBytes(c.first, c.firstLength, c.second, c.secondLength), c.equal)
            << c.firstLength << " " << c.secondLength;
    }
    uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
    fillBytes(0x55, buf, 1, 3);
    zeroBytes(buf, 4, 1);
    fillBytes(0x77, buf, 0, 0);
    zeroBytes(buf, 0, -2);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{9, 0x55, 0x55, 0x55, 0, 9}));
}
