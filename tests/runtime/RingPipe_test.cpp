/*
 * Tests a byte pipe between two threads: an output and an input stream over one ring buffer,
 * sharing a lock and two signals, one for room and one for data. The fixture wires both ends to
 * the ring, then a test lets one thread write while another reads. A full or empty ring makes a
 * side wait until the other side acts, an end is closed, the ring is terminated or the time-out
 * runs out, and each outcome is told apart by its result or exact message. Waits run in real time,
 * shortened by a scale that applies to all streams.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ByteArrayInputStream.h"
#include "CircularByteArray.h"
#include "CircularByteArrayInputStream.h"
#include "CircularByteArrayOutputStream.h"
#include "Mutex.h"
#include "Signal.h"
#include "Synchronized.h"
#include "Throwable.h"
#include "TimeScale.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Answers the message of the IOException that f throws. Any other exception passes through and
// fails the test, and the text for no exception differs from every message expected here.
template <class F>
std::string ioMessage(F&& f) {
    try {
        f();
    } catch (const IOException& e) {
        return e.getMessage() ? e.getMessage() : "";
    }
    return "<no exception>";
}

long msSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Both ends of a pipe over one ring, as the pipe's creator sets them up. The built-in
// waits are scaled to 1/10 (1 s for input, 6 s for room): long enough that a busy
// machine does not time out a test that expects a wake-up.
class RingPipe : public ::testing::Test {
protected:
    void SetUp() override { veltrane::TimeScale::set(0.1); }
    // The scale is static and would otherwise carry over into the next test.
    void TearDown() override { veltrane::TimeScale::set(1.0); }

    // Can be called again within a test: attaching reopens a closed end on the new ring. The old
    // ring is freed here, so no thread may still be using either stream.
    void make(uint32_t capacity) {
        ring_ = std::make_unique<CircularByteArray>(capacity);
        in_.attach(&lock_, &room_, &data_, ring_.get());
        out_.attach(&lock_, &room_, &data_, ring_.get());
    }
    uint32_t used() {
        // The ring is read under the lock that both streams were given, since a writer may be
        // changing it.
        Synchronized s(lock_);
        return ring_->used();
    }
    // Waits (bounded) until the ring holds n bytes.
    bool waitUntilUsed(uint32_t n) {
        for (int i = 0; i < 2000 && used() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return used() == n;
    }

    // Members are destroyed in reverse order, so the streams go before the ring, signals and lock
    // they point to.
    Mutex lock_;
    Signal room_;
    Signal data_;
    std::unique_ptr<CircularByteArray> ring_;
    CircularByteArrayInputStream in_;
    CircularByteArrayOutputStream out_;
};

}  // namespace

TEST_F(RingPipe, HoldsCapacityLessOneAndTheNextWriteWaitsForARead) {
    make(8);
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < 8; ++i) {
            out_.write(i);
            ++written;
        }
    });
    ASSERT_TRUE(waitUntilUsed(7));
    // Gives the eighth write time to slip through if the ring wrongly took it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(written.load(), 7);
    // Taking one byte makes room for the blocked write, so the ring is full again with 1 to 7.
    EXPECT_EQ(in_.read(), 0);
    writer.join();
    EXPECT_EQ(written.load(), 8);
    uint8_t buf[16];
    EXPECT_EQ(in_.read(buf, 0, 16), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(buf[i], i + 1);
}

TEST_F(RingPipe, TimeOutsOnEmptyAndFullPipes) {
    // The unscaled waits are 10 s and 60 s, so 0.004 gives the two values named here.
    veltrane::TimeScale::set(0.004);  // 40 ms and 240 ms
    make(8);
    auto start = Clock::now();
    EXPECT_EQ(ioMessage([&] { in_.read(); }), "Input timeout.");
    EXPECT_GE(msSince(start), 39);
    uint8_t buf[4];
    EXPECT_EQ(ioMessage([&] { in_.read(buf, 0, 4); }), "Input timeout.");

    const uint8_t seven[7] = {};
    out_.write(seven, 0, 7);
    start = Clock::now();
    EXPECT_EQ(ioMessage([&] { out_.write(1); }), "Output buffer full timeout.");
    EXPECT_GE(msSince(start), 239);
    // The write that timed out left nothing behind in the ring.
    EXPECT_EQ(in_.available(), 7);
}

TEST_F(RingPipe, ReadsWhatIsThereAndWrapsInOrder) {
    make(16);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    out_.write(five, 0, 5);
    uint8_t buf[100];
    EXPECT_EQ(in_.read(buf, 0, 100), 5);
    // Positions now at 5: the next 14 bytes cross the end of the buffer.
    Bytes data(14);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xF0 + i);
    // 11 bytes fit between position 5 and the end at 16; the other 3 continue from the start.
    out_.write(data.data(), 0, 14);
    EXPECT_EQ(in_.available(), 14);
    EXPECT_EQ(in_.read(buf, 0, 3), 3);
    EXPECT_EQ(in_.skip(2), 2);
    EXPECT_EQ(in_.read(), 0xF5);
    // 3 bytes read, 2 skipped and 1 read leave 8 of the 14, although 100 were asked for.
    EXPECT_EQ(in_.read(buf, 3, 100), 8);
    EXPECT_EQ(Bytes(buf, buf + 3), Bytes(data.begin(), data.begin() + 3));
    EXPECT_EQ(Bytes(buf + 3, buf + 11), Bytes(data.begin() + 6, data.end()));
    // On an empty ring, skip and a negative length answer 0 at once, unlike a read of length zero,
    // which waits.
    EXPECT_EQ(in_.skip(10), 0);
    EXPECT_EQ(in_.read(buf, 0, -1), 0);
    EXPECT_FALSE(in_.markSupported());
    EXPECT_EQ(ioMessage([&] { in_.reset(); }), "mark/reset not supported");
}

TEST_F(RingPipe, ZeroLengthReadWaitsForData) {
    make(8);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out_.write(42);
    });
    uint8_t buf[1];
    // Returns once a byte has arrived but does not take it, so one is still available afterwards.
    EXPECT_EQ(in_.read(buf, 0, 0), 0);
    writer.join();
    EXPECT_EQ(in_.available(), 1);
}

TEST_F(RingPipe, ClosingTheInputEndWakesItsReader) {
    make(8);
    std::string message;
    std::thread reader([&] { message = ioMessage([&] { in_.read(); }); });
    // Time for the reader to block, so that close meets a waiting thread rather than an early one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    in_.close();
    reader.join();
    EXPECT_EQ(message, "The stream has been closed.");
    EXPECT_EQ(ioMessage([&] { in_.available(); }), "The stream has been closed.");
    EXPECT_EQ(ioMessage([&] { in_.skip(1); }), "The stream has been closed.");
}

// The other end's close must end a wait at once, not after the built-in time-out.
TEST_F(RingPipe, ClosingOneEndWakesTheOtherAtOnce) {
    // Full-length waits of 10 s and 60 s, so finishing within 5 s can only come from the close.
    veltrane::TimeScale::set(1.0);
    make(8);
    {
        auto start = Clock::now();
        int32_t got = 0;
        std::thread reader([&] { got = in_.read(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        out_.close();
        reader.join();
        EXPECT_EQ(got, -1);
        EXPECT_LT(msSince(start), 5000);
    }
    make(8);
    {
        const uint8_t seven[7] = {};
        out_.write(seven, 0, 7);
        auto start = Clock::now();
        std::string message;
        std::thread writer([&] { message = ioMessage([&] { out_.write(seven, 0, 3); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        in_.close();
        writer.join();
        EXPECT_EQ(message, "The peer has terminated.");
        EXPECT_LT(msSince(start), 5000);
    }
}

TEST_F(RingPipe, BytesWrittenBeforeTheWriterClosedAreStillRead) {
    make(8);
    const uint8_t three[] = {7, 8, 9};
    out_.write(three, 0, 3);
    out_.close();
    EXPECT_EQ(ioMessage([&] { out_.write(1); }), "The stream has been closed.");
    uint8_t buf[8];
    EXPECT_EQ(in_.read(buf, 0, 2), 2);
    // Closing the writer does not discard data: the three bytes come out first, and only then does
    // every read, even one of length zero, answer -1.
    EXPECT_EQ(in_.read(), 9);
    EXPECT_EQ(in_.read(), -1);
    EXPECT_EQ(in_.read(buf, 0, 8), -1);
    EXPECT_EQ(in_.read(buf, 0, 0), -1);
    EXPECT_EQ(in_.available(), 0);
}

TEST_F(RingPipe, TornDownRingMeansThePeerHasTerminated) {
    // Streams never attached to a ring report the same as those whose ring was terminated.
    CircularByteArrayInputStream loneIn;
    CircularByteArrayOutputStream loneOut;
    EXPECT_EQ(ioMessage([&] { loneIn.read(); }), "The peer has terminated.");
    EXPECT_EQ(ioMessage([&] { loneIn.available(); }), "The peer has terminated.");
    EXPECT_EQ(ioMessage([&] { loneOut.write(1); }), "The peer has terminated.");

    make(8);
    std::string message;
    std::thread reader([&] { message = ioMessage([&] { in_.read(); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        Synchronized s(lock_);
        ring_->terminate();
    }
    // terminate only marks the ring. Without these two calls a blocked thread would sleep on until
    // its time-out.
    data_.set();
    room_.set();
    reader.join();
    EXPECT_EQ(message, "The peer has terminated.");
    EXPECT_EQ(ioMessage([&] { out_.write(1); }), "The peer has terminated.");
    EXPECT_EQ(ioMessage([&] { in_.skip(1); }), "The peer has terminated.");
}

TEST_F(RingPipe, TwoThreadsStreamThroughASmallRing) {
    veltrane::TimeScale::set(1.0);
    // Chunks of up to 300 bytes exceed the 96 the ring can hold, so one write may need several
    // reads to finish.
    make(97);
    const size_t total = 200000;
    std::thread writer([&] {
        Bytes chunk(300);
        size_t sent = 0;
        uint32_t seed = 7;
        while (sent < total) {
            // A fixed starting seed makes the sequence of chunk sizes the same on each run.
            seed = seed * 1103515245u + 12345u;
            size_t n = std::min<size_t>(1 + (seed >> 16) % chunk.size(), total - sent);
            // Each value follows from the byte's position in the stream, so the reader can check
            // order and loss without sharing data with the writer.
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 31 + 1);
            if (n == 1) {
                out_.write(chunk[0]);
            } else {
                out_.write(chunk.data(), 0, static_cast<int32_t>(n));
            }
            sent += n;
        }
        out_.close();
    });
    size_t received = 0;
    bool inOrder = true;
    uint8_t buf[257];
    uint32_t seed = 11;
    for (;;) {
        seed = seed * 1103515245u + 12345u;
        int32_t want = 1 + static_cast<int32_t>((seed >> 16) % sizeof buf);
        int32_t n = in_.read(buf, 0, want);
        // End of stream comes only after the writer has closed and the ring is drained.
        if (n < 0) break;
        ASSERT_GE(n, 1);
        ASSERT_LE(n, want);
        for (int32_t i = 0; i < n; ++i) {
            inOrder = inOrder && buf[i] == static_cast<uint8_t>((received + i) * 31 + 1);
        }
        received += static_cast<size_t>(n);
    }
    writer.join();
    EXPECT_EQ(received, total);
    EXPECT_TRUE(inOrder);
}

TEST_F(RingPipe, TransferCopiesFromAnotherStream) {
    make(32);
    Bytes source(100);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
    ByteArrayInputStream from(source.data(), 100);
    Bytes got;
    std::thread reader([&] {
        uint8_t buf[64];
        for (int32_t n; (n = in_.read(buf, 0, 64)) > 0;) got.insert(got.end(), buf, buf + n);
    });
    // 60 bytes do not fit into this ring, so the transfer depends on the reader thread running
    // alongside.
    EXPECT_EQ(out_.transferFrom(from, 60), 60);
    EXPECT_EQ(out_.transferFrom(from, 60), 40);  // the source ended first
    out_.close();
    reader.join();
    EXPECT_EQ(got, source);
}
