/*
 * Checks the deflating and inflating streams, and the Deflater and Inflater under them, against
 * plain zlib. sample makes repeatable data; one side of a test then goes through zlibDeflate or
 * zlibInflate, so that an error shared by both classes cannot hide. GatedStream stands in for a
 * connection that has delivered only part of its data, and CountingDeflaterStream shows how often
 * the output buffer was filled. Other tests cover the end of a stream, damaged input, dictionaries
 * and the messages of refused calls.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "Deflater.h"
#include "DeflaterOutputStream.h"
#include "Inflater.h"
#include "InflaterInputStream.h"
#include "Throwable.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies what has arrived so far, so a test can look at the stream in the middle and go on
// writing.
Bytes collected(const ByteArrayOutputStream& out) {
    return Bytes(out.getBuffer(), out.getBuffer() + out.size());
}

// Text-like data that compresses, or noise that does not.
Bytes sample(size_t n, bool noise, uint32_t seed = 1) {
    // The same size, kind and seed give the same bytes, so expected data can be made again instead
    // of stored.
    Bytes b(n);
    const char* words[] = {"window ", "bitmap ", "glyph ", "region ", "cursor "};
    size_t i = 0;
    while (i < n) {
        // The multiplication wraps modulo 2^32. The values below are taken from the upper bits,
        // because the low bits of such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        if (noise) {
            b[i++] = static_cast<uint8_t>(seed >> 24);
        } else {
            // Copies one word and stops in the middle of it when n is reached, so the result has
            // exactly n bytes.
            for (const char* w = words[(seed >> 16) % 5]; *w && i < n; ++w) b[i++] = static_cast<uint8_t>(*w);
        }
    }
    return b;
}

// Plain zlib inflating all of `in` with sync flushes; the bytes it produced.
Bytes zlibInflate(const Bytes& in, bool* ended = nullptr) {
    // The zeroed struct matters: zlib reads the allocator fields and next_in during inflateInit,
    // and null there selects its defaults.
    z_stream s{};
    EXPECT_EQ(inflateInit(&s), Z_OK);
    Bytes out;
    uint8_t buf[4096];
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    int ret = Z_OK;
    // Goes on while input is left or the buffer came back full, since a full buffer may mean more
    // is waiting. If nothing was, the extra call returns Z_BUF_ERROR, which ends the loop and is
    // accepted below as harmless.
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        ret = inflate(&s, Z_SYNC_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while ((ret == Z_OK && (s.avail_in > 0 || s.avail_out == 0)));
    EXPECT_TRUE(ret == Z_OK || ret == Z_STREAM_END || ret == Z_BUF_ERROR) << ret;
    // A stream that was flushed but not finished ends with Z_OK or Z_BUF_ERROR, so this tells a
    // complete stream from one that could go on.
    if (ended != nullptr) *ended = ret == Z_STREAM_END;
    inflateEnd(&s);
    return out;
}

// Plain zlib deflating pieces with a sync flush after each; the stream's bytes.
Bytes zlibDeflate(const std::vector<Bytes>& pieces, bool finish) {
    z_stream s{};
    EXPECT_EQ(deflateInit(&s, Z_DEFAULT_COMPRESSION), Z_OK);
    Bytes out;
    uint8_t buf[4096];
    for (size_t p = 0; p < pieces.size(); ++p) {
        s.next_in = const_cast<Bytef*>(pieces[p].data());
        s.avail_in = static_cast<uInt>(pieces[p].size());
        // Only the last piece can finish the stream; the others end in a sync flush, which makes
        // them readable without closing it.
        int flush = finish && p + 1 == pieces.size() ? Z_FINISH : Z_SYNC_FLUSH;
        // A full buffer means deflate may hold more for the same flush, so it is called again
        // until it leaves room.
        do {
            s.next_out = buf;
            s.avail_out = sizeof buf;
            deflate(&s, flush);
            out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    return out;
}

// Hands out the bytes of `data` only up to a gate that the test moves, and reports
// that much as available; a read past the gate would block a real connection, so it
// is counted as a fault.
class GatedStream : public InputStream {
public:
    // Keeps a reference and no copy: the vector must outlive the stream and must not change size
    // meanwhile.
    explicit GatedStream(const Bytes& data) : data_(data) {}
    using InputStream::read;
    // Goes through the array version, so a read at the gate is counted there too. A byte comes
    // back as 0 to 255, which keeps 0xFF apart from -1.
    int32_t read() override {
        uint8_t b;
        return read(&b, 0, 1) == 1 ? b : -1;
    }
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override {
        if (length < 1) return 0;
        if (pos_ >= gate_) {
            ++blockedReads;
            return -1;
        }
        // Gives a short read when the gate is near: with 10 bytes left before it, a request for
        // 4096 gets 10.
        int32_t n = static_cast<int32_t>(std::min<size_t>(length, gate_ - pos_));
        std::copy(data_.begin() + pos_, data_.begin() + pos_ + n, buffer + offset);
        pos_ += n;
        return n;
    }
    int32_t available() override {
        ++availableCalls;
        return static_cast<int32_t>(gate_ - pos_);
    }
    // The gate may move only forward and not past the end of the data. The differences with pos_
    // are unsigned, and a gate behind it would wrap to a huge count.
    void openTo(size_t gate) { gate_ = gate; }

    int blockedReads = 0;
    int availableCalls = 0;  // each one a system call on a socket

private:
    const Bytes& data_;
    size_t pos_ = 0;
    size_t gate_ = 0;
};

// Reads everything an inflater stream gives until the end of the data.
Bytes drain(InputStream& in, int32_t piece = 1000) {
    Bytes out(piece);
    Bytes all;
    // Stops at the first result that is not positive, so it relies on the stream returning data as
    // long as it has some.
    for (int32_t n; (n = in.read(out.data(), 0, piece)) > 0;)
        all.insert(all.end(), out.begin(), out.begin() + n);
    return all;
}

// Turns the outcome of a call into text that can be compared. An exception without a message gives
// an empty string, and a call that does not throw gives a marker, so the two cannot be confused.
// Exceptions that are not Throwable pass through.
template <class F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const Throwable& e) {
        return e.getMessage() ? e.getMessage() : "";
    }
    return "<no exception>";
}

// Records the size of every deflate call.
class CountingDeflaterStream : public DeflaterOutputStream {
public:
    using DeflaterOutputStream::DeflaterOutputStream;
    std::vector<int32_t> calls;

protected:
    // The base class calls this virtual method from inside write and flush, so the list shows
    // their inner calls and the bytes each one produced.
    int32_t deflate() override {
        int32_t n = DeflaterOutputStream::deflate();
        calls.push_back(n);
        return n;
    }
};

}  // namespace

TEST(Compression, EachFlushMakesEverythingSoFarInflatableByZlib) {
    // With a buffer of 100 bytes one flush has to go round many times; with 32768 a small piece
    // fits in one go.
    for (int32_t bufferSize : {4096, 32768, 100}) {
        SCOPED_TRACE(bufferSize);
        ByteArrayOutputStream sink;
        DeflaterOutputStream out(&sink, bufferSize);
        Bytes written;
        for (int round = 0; round < 5; ++round) {
            Bytes piece = sample(3000 + round * 7000, round % 2 == 1, round + 1);
            // In odd sizes, and one single byte.
            out.write(piece.data(), 0, 1);
            out.write(piece[1]);
            out.write(piece.data(), 2, static_cast<int32_t>(piece.size()) - 2);
            written.insert(written.end(), piece.begin(), piece.end());
            out.flush();
            // Inflates from the very first byte each round, as the zlib header is there and later
            // blocks may refer back to earlier ones.
            EXPECT_EQ(zlibInflate(collected(sink)), written) << "round " << round;
        }
    }
}

TEST(Compression, InflaterReadsZlibSyncFlushesWithoutWaitingForMore) {
    std::vector<Bytes> pieces;
    Bytes all;
    for (int i = 0; i < 6; ++i) {
        pieces.push_back(sample(1 + i * 5000, i == 3, 10 + i));
        all.insert(all.end(), pieces.back().begin(), pieces.back().end());
    }
    // Where each piece's sync flush ends in the compressed stream.
    std::vector<size_t> ends;
    // Deflates the first i pieces afresh and takes the length. This works because zlib gives the
    // same output for the same calls, so the shorter stream is the beginning of the full one.
    for (size_t i = 1; i <= pieces.size(); ++i) {
        ends.push_back(zlibDeflate(std::vector<Bytes>(pieces.begin(), pieces.begin() + i), false).size());
    }
    Bytes stream = zlibDeflate(pieces, false);
    GatedStream gated(stream);
    InflaterInputStream in(&gated, 4096);
    Bytes got;
    uint8_t buf[7000];
    size_t expected = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        gated.openTo(ends[i]);
        expected += pieces[i].size();
        // The larger pieces, up to 25001 bytes, do not fit in the 7000-byte buffer and take
        // several reads. The loop must not ask again once the piece is complete, as that read
        // would run into the gate.
        while (got.size() < expected) {
            int32_t n = in.read(buf, 0, sizeof buf);
            ASSERT_GT(n, 0) << "piece " << i;
            got.insert(got.end(), buf, buf + n);
        }
        EXPECT_EQ(got.size(), expected);
        EXPECT_EQ(in.available(), 0);
    }
    EXPECT_EQ(got, all);
    // A read past a flush point would have waited forever on a real connection, with the data for
    // the caller already there.
    EXPECT_EQ(gated.blockedReads, 0);
}

// Small messages, each one sync flush, as a connection reader gets them: a read
// hands out the message that came and asks the stream nothing beyond its read.
TEST(Compression, AReadOfOneMessageAsksTheStreamNothingMore) {
    std::vector<Bytes> pieces;
    for (int i = 0; i < 4; ++i) pieces.push_back(sample(9 + i * 4, false, 30 + i));
    std::vector<size_t> ends;
    for (size_t i = 1; i <= pieces.size(); ++i)
        ends.push_back(zlibDeflate(std::vector<Bytes>(pieces.begin(), pieces.begin() + i), false).size());
    Bytes stream = zlibDeflate(pieces, false);
    GatedStream gated(stream);
    InflaterInputStream in(&gated, 32768);
    uint8_t buf[4096];
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        gated.openTo(ends[i]);
        // Asks for 4096 bytes while the messages have 9, 13, 17 and 21. The read must return the
        // short count and not try to fill the buffer.
        int32_t n = in.read(buf, 0, sizeof buf);
        ASSERT_EQ(n, static_cast<int32_t>(pieces[i].size()));
        EXPECT_EQ(Bytes(buf, buf + n), pieces[i]);
    }
    EXPECT_EQ(gated.availableCalls, 0);
    EXPECT_EQ(gated.blockedReads, 0);
}

TEST(Compression, FlushRepeatsDeflateOnlyWhileTheBufferFills) {
    ByteArrayOutputStream sink;
    CountingDeflaterStream out(&sink);
    Bytes noise = sample(10000, true);
    out.write(noise.data(), 0, 10000);  // zlib keeps this in its window
    // Drops the calls made while writing, so that the flush alone is counted.
    out.calls.clear();
    out.flush();
    ASSERT_GE(out.calls.size(), 3u);
    // A full buffer of 4096 is the sign to call again, and a shorter result means zlib has nothing
    // left. Noise does not shrink, so 10000 bytes need at least three calls: 4096, 4096 and the
    // rest.
    for (size_t i = 0; i + 1 < out.calls.size(); ++i) EXPECT_EQ(out.calls[i], 4096);
    EXPECT_LE(out.calls.back(), 4095);

    Bytes little = sample(10, false);
    out.write(little.data(), 0, 10);
    out.calls.clear();
    out.flush();
    EXPECT_EQ(out.calls.size(), 1u);
    noise.insert(noise.end(), little.begin(), little.end());
    EXPECT_EQ(zlibInflate(collected(sink)), noise);
}

TEST(Compression, FinishAndCloseEndTheStream) {
    ByteArrayOutputStream sink;
    DeflaterOutputStream out(&sink);
    Bytes data = sample(5000, false);
    out.write(data.data(), 0, 5000);
    out.finish();
    // After finish the stream is closed to data, and a write must fail loudly instead of losing
    // the byte.
    EXPECT_EQ(failure([&] { out.write(1); }), "DeflaterOutputStream::write () write beyond end of stream");
    out.flush();  // nothing left to flush; must not fail
    bool ended = false;
    EXPECT_EQ(zlibInflate(collected(sink), &ended), data);
    EXPECT_TRUE(ended);

    // close finishes first: what it leaves behind is a complete zlib stream.
    ByteArrayOutputStream sink2;
    {
        DeflaterOutputStream out2(&sink2);
        out2.write(data.data(), 0, 5000);
        out2.close();
    }
    ended = false;
    EXPECT_EQ(zlibInflate(collected(sink2), &ended), data);
    EXPECT_TRUE(ended);
}

TEST(Compression, CorruptAndTruncatedInput) {
    // A zlib header read as a 16-bit number must be a multiple of 31. 0x7878 is 30840, which
    // leaves 26, so inflating fails at the header.
    Bytes corrupt = {0x78, 0x78, 1, 2, 3, 4};
    ByteArrayInputStream corruptIn(corrupt.data(), 6);
    InflaterInputStream in(&corruptIn);
    // Handlers are tried in order, so DataFormatException has to come before Exception to be told
    // apart from it.
    try {
        in.read();
        ADD_FAILURE() << "no exception";
    } catch (const DataFormatException&) {
        ADD_FAILURE() << "must reach callers as a plain Exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.getMessage(), "Inflater::inflate () Z_DATA_ERROR [incorrect header check]");
    }

    Bytes whole = zlibDeflate({sample(20000, true)}, true);
    // Half of a finished stream has no end mark. The reader must report that as an error, since a
    // plain -1 would make cut data look complete.
    Bytes cut(whole.begin(), whole.begin() + whole.size() / 2);
    ByteArrayInputStream cutIn(cut.data(), static_cast<int32_t>(cut.size()));
    InflaterInputStream in2(&cutIn);
    try {
        drain(in2);
        ADD_FAILURE() << "no exception";
    } catch (const EOFException& e) {
        EXPECT_STREQ(e.getMessage(), "Unexpected end of ZLIB input stream");
    }
}

TEST(Compression, EndOfDataBetweenStreamsIsTheEnd) {
    Bytes a = sample(3000, false, 1);
    Bytes b = sample(4000, true, 2);
    Bytes stream = zlibDeflate({a}, true);
    Bytes second = zlibDeflate({b}, true);
    // Two complete zlib streams back to back are read as one run of 7000 bytes. The 512-byte input
    // buffer will hold the end of the first and the start of the second together, so those
    // leftover bytes must not be lost.
    stream.insert(stream.end(), second.begin(), second.end());
    ByteArrayInputStream base(stream.data(), static_cast<int32_t>(stream.size()));
    InflaterInputStream in(&base, 512);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(drain(in, 777), expected);
    // The end is lasting: further reads give -1 and skip gives 0, with no exception.
    EXPECT_EQ(in.read(), -1);
    uint8_t buf[4];
    EXPECT_EQ(in.read(buf, 0, 4), -1);
    EXPECT_EQ(in.skip(10), 0);

    ByteArrayInputStream empty(nullptr, 0);
    InflaterInputStream none(&empty);
    // No input at all counts as a normal end, unlike a stream that breaks off in the middle.
    EXPECT_EQ(none.read(), -1);
    EXPECT_EQ(none.available(), 0);
    EXPECT_FALSE(none.markSupported());
    EXPECT_EQ(failure([&] { none.reset(); }), "mark/reset not supported");
}

TEST(Compression, SkipAndAvailable) {
    Bytes data = sample(10000, false);
    Bytes stream = zlibDeflate({data}, true);
    ByteArrayInputStream base(stream.data(), static_cast<int32_t>(stream.size()));
    InflaterInputStream in(&base);
    EXPECT_GT(in.available(), 0);
    // skip counts inflated bytes, not compressed ones, so the next read gives data[9000] and 999
    // bytes remain after it.
    EXPECT_EQ(in.skip(9000), 9000);
    EXPECT_EQ(in.read(), data[9000]);
    EXPECT_EQ(drain(in), Bytes(data.begin() + 9001, data.end()));
}

TEST(Compression, ParameterChecks) {
    Deflater d;
    EXPECT_EQ(failure([&] { d.setLevel(10); }), "invalid compression level");
    EXPECT_EQ(failure([&] { d.setLevel(-2); }), "invalid compression level");
    EXPECT_EQ(failure([&] { d.setStrategy(3); }), "Deflater::setStrategy ()");
    // Here the bad level is refused by zlib's own init, so the message carries its error code,
    // unlike the one from setLevel.
    try {
        Deflater bad(10);
        ADD_FAILURE() << "no exception";
    } catch (const IllegalArgumentException& e) {
        EXPECT_STREQ(e.getMessage(), "Deflater::init () Z_STREAM_ERROR");
    }
    const uint8_t buf[4] = {};
    uint8_t out[4];
    // The dictionary row has offset 2 and length 3, which reaches 5 in an array said to hold 4.
    // The last argument is that array size, given so the range can be checked.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {"deflater null input", [&] { d.setInput(nullptr, 0, 1); }, "Deflater::setInput ()"},
        {"deflater negative length", [&] { d.setInput(buf, 0, -1); }, "Deflater::setInput ()"},
        {"deflater dictionary past end", [&] { d.setDictionary(buf, 2, 3, 4); },
         "Deflater::setDictionary ()"},
        {"deflate negative offset", [&] { d.deflate(out, -1, 4); }, "Deflater::deflate ()"},
        {"deflate null", [&] { d.deflate(nullptr, 0, 4); }, "Deflater::deflate ()"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.call), c.message) << c.name;

    Inflater i;
    EXPECT_EQ(failure([&] { i.setInput(buf, 2, 3, 4); }), "Inflater::setInput ()");
    EXPECT_EQ(failure([&] { i.setInput(nullptr, 0, 0, 0); }), "Inflater::setInput ()");
    EXPECT_EQ(failure([&] { i.inflate(out, 0, -1); }), "Inflater::inflate ()");

    // Ending twice must be harmless. Afterwards the calls below must throw, because the zlib state
    // they would read is gone.
    d.end();
    d.end();
    i.end();
    EXPECT_EQ(failure([&] { d.getAdler(); }), "Deflater::getAdler ()");
    EXPECT_EQ(failure([&] { d.getTotalIn(); }), "Deflater::getTotalIn ()");
    EXPECT_EQ(failure([&] { d.getTotalOut(); }), "Deflater::getTotalOut ()");
    EXPECT_EQ(failure([&] { d.reset(); }), "Deflater::reset ()");
    EXPECT_EQ(failure([&] { i.getAdler(); }), "Inflater::getAdler ()");
    EXPECT_EQ(failure([&] { i.getTotalIn(); }), "Inflater::getTotalIn ()");
    EXPECT_EQ(failure([&] { i.getTotalOut(); }), "Inflater::getTotalOut ()");
    EXPECT_EQ(failure([&] { i.reset(); }), "Inflater::reset ()");
    EXPECT_EQ(failure([&] { i.twiddle(); }), "Inflater::twiddle ()");
    EXPECT_EQ(failure([&] { i.inflate(out, 0, 4); }), "Inflater::inflate ()");
}

TEST(Compression, LevelChangesMidStreamKeepEveryByte) {
    ByteArrayOutputStream sink;
    Deflater* deflater = new Deflater(1);
    DeflaterOutputStream out(&sink, deflater, 64);  // a small buffer: zlib's switch flush fills it
    Bytes written;
    const int32_t levels[] = {9, 0, 6, 1};
    const int32_t strategies[] = {1, 2, 0, 0};
    for (int round = 0; round < 4; ++round) {
        Bytes piece = sample(20000, round == 2, round + 3);
        out.write(piece.data(), 0, static_cast<int32_t>(piece.size()));
        written.insert(written.end(), piece.begin(), piece.end());
        // Changes the settings on the object that the stream is writing through. zlib may still
        // hold input from the last write and must emit it under the old settings, and that output
        // has to reach the sink too.
        deflater->setLevel(levels[round]);
        deflater->setStrategy(strategies[round]);
    }
    Bytes tail = sample(5000, false, 9);
    out.write(tail.data(), 0, 5000);
    written.insert(written.end(), tail.begin(), tail.end());
    out.finish();
    bool ended = false;
    EXPECT_EQ(zlibInflate(collected(sink), &ended), written);
    EXPECT_TRUE(ended);
    // Four rounds of 20000 and a tail of 5000 make 85000 bytes, so input lost or counted twice at
    // a switch would show here.
    EXPECT_EQ(deflater->getTotalIn(), written.size());
}

TEST(Compression, RawStreamsAndDictionaries) {
    Bytes data = sample(8000, false);
    ByteArrayOutputStream sink;
    {
        // The true argument asks for raw deflate data without zlib's header and checksum. The
        // Inflater below must be given the same, as nothing in the data says which form it is.
        DeflaterOutputStream out(&sink, new Deflater(9, true));
        out.write(data.data(), 0, 8000);
        out.finish();
    }
    Bytes raw = collected(sink);
    ByteArrayInputStream base(raw.data(), static_cast<int32_t>(raw.size()));
    InflaterInputStream in(&base, new Inflater(true));
    EXPECT_EQ(drain(in), data);

    // sizeof includes the closing zero byte. That does no harm as long as both sides use the same
    // length.
    const uint8_t dict[] = "window bitmap glyph region cursor";
    Deflater d;
    // The dictionary has to be set before the first deflate call, because matches may refer to it
    // from the first byte on.
    d.setDictionary(dict, 0, sizeof dict, sizeof dict);
    d.setInput(data.data(), 0, 8000);
    d.finish();
    Bytes packed(16000);
    int32_t n = d.deflate(packed.data(), 0, 16000);
    ASSERT_TRUE(d.finished());
    packed.resize(n);

    ByteArrayInputStream dictBase(packed.data(), n);
    InflaterInputStream dictIn(&dictBase);
    // The stream class has no dictionary to offer, so it must fail here and not wait or report the
    // end.
    EXPECT_EQ(failure([&] { dictIn.read(); }), "Invalid ZLIB data format");

    Inflater inf;
    inf.setInput(packed.data(), 0, n, n);
    Bytes outBuf(9000);
    // A result of 0 does not say why nothing came out; the caller has to ask needsDictionary.
    EXPECT_EQ(inf.inflate(outBuf.data(), 0, 9000), 0);
    EXPECT_TRUE(inf.needsDictionary());
    // zlib compares the Adler-32 of the dictionary with the one in the stream, so three bytes of
    // it are refused. The inflater stays usable, and the full dictionary is accepted next.
    EXPECT_EQ(failure([&] { inf.setDictionary(dict, 0, 3, sizeof dict); }),
              "Inflater::setDictionary () internal error");
    inf.setDictionary(dict, 0, sizeof dict, sizeof dict);
    EXPECT_FALSE(inf.needsDictionary());
    EXPECT_EQ(inf.inflate(outBuf.data(), 0, 9000), 8000);
    EXPECT_TRUE(inf.finished());
    outBuf.resize(8000);
    EXPECT_EQ(outBuf, data);
    EXPECT_EQ(inf.getAdler(), d.getAdler());
}
