// A connection over loopback to the test host, against its baselines in the same run:
// - bulk: 64 MiB as 1 KiB byte-array requests from the client to the host's half of a
//   component, through each stack (plain; plain with framing; plain + zlib + framing;
//   DES-CBC + zlib + framing), against a raw TCP socket pair moving the same bytes in the
//   same 1 KiB writes, against the project's DES-CBC encrypting the same bytes alone, and
//   against zlib (same level, a sync flush per request) followed by that DES-CBC, which is
//   the work the zlib stacks cannot avoid;
// - round trip: a synchronous request answered by the host (duplex mode, zlib + framing),
//   against a raw TCP ping-pong of the same sizes; with the heap allocations and the
//   context switches of the whole process (client and host) per round trip.
// The data is desktop pixels, as a session carries them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CBCCipher.h"
#include "CS_Channel.h"
#include "CS_Connection.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "ConnectionTestScope.h"
#include "DES.h"
#include "RequestCounters.h"
#include "ScriptedComponent.h"
#include "TQPClientNegotiator.h"
#include "TestHost.h"

namespace {

constexpr int32_t kPairId = 0x10000101;
constexpr CS_RequestId kBulk = 7;
constexpr CS_RequestId kEcho = 8;
constexpr size_t kRequestSize = 1024;
// Times kRequestSize this must equal the size of screenBytes(): the bulk loops index up to that
// product but add data.size() to their totals.
constexpr size_t kRequestsPerIteration = 1024;  // 1 MiB per iteration, 64 iterations
constexpr int kIterations = 64;

// A linear congruential step; the unsigned product wraps modulo 2^32. The caller keeps the seed,
// so a fixed start gives the same picture in every run, and with it the same compression ratio.
uint32_t nextRandom(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// 1 MiB of 32-bit desktop pixels (512 x 512): a flat background, windows with
// borders and title bars, lines of glyph-like runs on white, and a gradient image.
const std::vector<uint8_t>& screenBytes() {
    // Drawn once, on the first call. The benchmarks call this before their timed loops.
    static const std::vector<uint8_t> bytes = [] {
        constexpr int kWidth = 512, kHeight = 512;
        std::vector<uint32_t> px(size_t{kWidth} * kHeight, 0xFF3A6EA5u);
        uint32_t seed = 7;
        // Does no bounds check: callers must keep x and y inside the picture.
        auto at = [&](int x, int y) -> uint32_t& { return px[size_t(y) * kWidth + size_t(x)]; };
        // Clips only at the right and bottom edges, which is enough because the window origins
        // below are never negative.
        auto fill = [&](int x0, int y0, int w, int h, uint32_t c) {
            for (int y = y0; y < y0 + h && y < kHeight; ++y)
                for (int x = x0; x < x0 + w && x < kWidth; ++x) at(x, y) = c;
        };
        for (int win = 0; win < 6; ++win) {
            // The origin lies in 0..311 and the width in 150..449, so a window can reach past the
            // right edge; the loops below stop at kWidth and kHeight for that reason.
            int x0 = static_cast<int>(nextRandom(seed) % (kWidth - 200));
            int y0 = static_cast<int>(nextRandom(seed) % (kHeight - 200));
            int w = 150 + static_cast<int>(nextRandom(seed) % 300);
            int h = 120 + static_cast<int>(nextRandom(seed) % 300);
            fill(x0, y0, w, h, 0xFF808080u);
            fill(x0 + 1, y0 + 1, w - 2, h - 2, 0xFFFFFFFFu);
            fill(x0 + 1, y0 + 1, w - 2, 22, 0xFF1F4E99u);
            // Windows 0 and 3 get the gradient image in their left half, the other four get text
            // lines.
            if (win % 3 == 0) {
                for (int y = y0 + 30; y < y0 + h - 4 && y < kHeight; ++y)
                    for (int x = x0 + 4; x < x0 + w / 2 && x < kWidth; ++x)
                        at(x, y) = 0xFF000000u | static_cast<uint32_t>((x * 3) & 0xFF) << 16 |
                                   static_cast<uint32_t>((y * 2) & 0xFF) << 8 |
                                   static_cast<uint32_t>((x + y) & 0xFF);
                continue;
            }
            // Lines are 16 pixels apart and their glyphs 10 high. The test on line + 12 keeps the
            // glyph rows inside the picture, since the innermost loop does not check y.
            for (int line = y0 + 30; line + 12 < y0 + h && line + 12 < kHeight; line += 16)
                for (int x = x0 + 6; x < x0 + w - 6 && x < kWidth;) {
                    // A run is 3 to 8 pixels wide. The loop below advances x itself, which is why
                    // the outer loop has no step of its own.
                    int glyph = 3 + static_cast<int>(nextRandom(seed) % 6);
                    // About one pixel in four is set dark, which gives the text areas less regular
                    // data than the flat fills.
                    for (int g = 0; g < glyph && x < kWidth; ++g, ++x)
                        for (int y = line; y < line + 10; ++y)
                            if ((nextRandom(seed) & 3) == 0) at(x, y) = 0xFF101010u;
                    x += 2;
                }
        }
        // 512 * 512 pixels of 4 bytes are 1048576 bytes, exactly 1024 requests of 1024 bytes.
        std::vector<uint8_t> b(px.size() * 4);
        std::memcpy(b.data(), px.data(), b.size());
        return b;
    }();
    return bytes;
}

// A client connected to a test host through one stack, with a component pair.
class Link {
public:
    // Sets up everything in the order it depends on: the host's hello before the client connects,
    // the session before the host's half of the component, and both request handlers before the
    // client's half is attached.
    Link(uint32_t offer, uint32_t hostWord) : m_scope(1.0) {
        m_host.setHello(zvtest::HostHello::negotiate(hostWord));
        m_client = CS_Connection::create();
        m_client->connect(
            zvtest::TestHost::kHostName, m_host.port(),
            CS_RCPtr<veltrane::ProtocolNegotiator*>(new veltrane::TQPClientNegotiator(offer, nullptr)));
        m_session = m_host.waitForSession(10000);
        if (!m_session || !m_session->waitReady(10000) || !m_session->started())
            throw std::runtime_error("the test host did not start");
        m_peer = m_session->addComponent(kPairId);
        // The bulk handler reads the length and that many bytes into the scratch buffer, then adds
        // the length to the total that waitForHost watches. It sends no reply, so many requests
        // can be under way at once.
        m_peer->onRequest(kBulk, [this](CS_InRequest& request) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            int32_t count = channel->readInt();
            if (count > 0 && static_cast<size_t>(count) <= m_scratch.size())
                channel->readFully(m_scratch.data(), 0, count);
            request.end();
            // Counted only after the body has been read and the request ended. The release order
            // pairs with the acquire load in waitForHost.
            m_received.fetch_add(static_cast<uint64_t>(count), std::memory_order_release);
        });
        // The echo handler finishes reading and ends the request before it writes the reply, which
        // carries the same length and bytes.
        m_peer->onRequest(kEcho, [this](CS_InRequest& request) {
            CS_RCPtr<CS_Channel*> channel = request.getChannel();
            int32_t count = channel->readInt();
            if (count > 0 && static_cast<size_t>(count) <= m_scratch.size())
                channel->readFully(m_scratch.data(), 0, count);
            request.end();
            // Built from the incoming request, which makes it the answer that waitForReply on the
            // client waits for.
            CS_OutRequest reply(request);
            channel->writeInt(count);
            if (count > 0) channel->write(m_scratch.data(), count);
            reply.flush();
            reply.end();
        });
        // Attached under the same id as the host's half, so that the two form a pair. The wait
        // that follows keeps measurements from starting before the connection is in duplex mode.
        m_mine = zvtest::ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_client), kPairId);
        while (m_client->getMode() != CS_ChannelConnection::kDuplex) std::this_thread::yield();
    }
    // Runs before the members are destroyed, so the connection is taken down while the buffer and
    // the counter used by the handlers still exist.
    ~Link() { CS_Connection::destroy(m_client, true); }

    // Writes the length, then the bytes, in the order the host's handler reads them. The flush for
    // each request is part of what is measured: requests are not gathered into larger writes here.
    void send(const uint8_t* bytes, int32_t count) {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(m_mine), kBulk);
        CS_Channel& channel = *out.getChannel().get();
        channel.writeInt(count);
        channel.write(bytes, count);
        out.flush();
        out.end();
    }
    // Takes the total since the link was made, not the amount of one iteration, because m_received
    // is never reset.
    void waitForHost(uint64_t total) {
        while (m_received.load(std::memory_order_acquire) < total) std::this_thread::yield();
    }
    // Sends one request and blocks until its echo has been read. The buffer back needs room for
    // count bytes, as the host returns the length it was sent.
    void roundTrip(const uint8_t* bytes, int32_t count, uint8_t* back) {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(m_mine), kEcho);
        CS_Channel& channel = *out.getChannel().get();
        channel.writeInt(count);
        channel.write(bytes, count);
        CS_InRequest reply(out);
        out.waitForReply(reply, 10000);
        int32_t n = channel.readInt();
        channel.readFully(back, 0, n);
        reply.end();
        out.end();
    }

private:
    // Declared first, so it is set up before the host and client and destroyed after them.
    zvtest::ConnectionTestScope m_scope;
    zvtest::TestHost m_host;
    CS_RCPtr<CS_Connection*> m_client;
    std::shared_ptr<zvtest::HostSession> m_session;
    CS_RCPtr<zvtest::ScriptedComponent*> m_peer;
    CS_RCPtr<zvtest::ScriptedComponent*> m_mine;
    // Shared by both handlers as the place for request bodies; a body larger than this is not read
    // into it.
    std::vector<uint8_t> m_scratch = std::vector<uint8_t>(64 * 1024);
    std::atomic<uint64_t> m_received{0};
};

// Each iteration sends 1 MiB and then waits until the host has counted it, so the time covers
// delivery and not just queueing on the client.
void Bulk(benchmark::State& state, uint32_t offer, uint32_t hostWord) {
    const std::vector<uint8_t>& data = screenBytes();
    Link link(offer, hostWord);
    uint64_t total = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRequestsPerIteration; ++i)
            link.send(data.data() + i * kRequestSize, static_cast<int32_t>(kRequestSize));
        // The running total matches the host's count: after the third iteration both stand at
        // 3145728.
        total += data.size();
        link.waitForHost(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// --- raw TCP ---------------------------------------------------------------------------

struct RawPair {
    int client = -1;
    int server = -1;
    // The port is left at 0, so bind picks a free one and getsockname writes it back into address
    // for the connect below.
    RawPair() {
        int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listen");
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect");
        // One thread can do both ends: connect completes once the kernel has put the connection in
        // the listener's backlog, and accept then takes it from there.
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        // Without TCP_NODELAY small writes could be held back until earlier data is acknowledged,
        // which would distort the ping-pong above all.
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawPair() {
        ::close(client);
        ::close(server);
    }
};

// send may take fewer bytes than asked, so it is repeated for the rest. MSG_NOSIGNAL makes a
// closed peer show up as an error return instead of a SIGPIPE that would end the process.
void sendAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// TCP keeps no message borders, so a 1024-byte message may arrive in several pieces. A return of 0
// means the peer has closed; with bytes still due that counts as an error, and RawTcpPingPong uses
// it to stop its echo thread.
void receiveAll(int fd, uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::recv(fd, bytes, count, 0);
        if (n <= 0) throw std::runtime_error("recv");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

// A loopback pair whose far end only counts what arrives.
struct CountingSink {
    RawPair pair;
    std::atomic<uint64_t> received{0};
    // Must stay the last member: the thread starts as soon as it is initialised and uses pair and
    // received at once.
    std::thread reader{[this] {
        std::vector<uint8_t> buffer(64 * 1024);
        for (;;) {
            ssize_t n = ::recv(pair.server, buffer.data(), buffer.size(), 0);
            // 0 after the client's shutdown, negative on an error; either one ends the thread.
            if (n <= 0) return;
            received.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
        }
    }};
    // Shutting down the sending side makes the reader's recv return 0 once it has taken all data.
    // The join comes before the sockets are closed by the destruction of pair.
    ~CountingSink() {
        ::shutdown(pair.client, SHUT_WR);
        reader.join();
    }
    void send(const uint8_t* bytes, size_t count) { sendAll(pair.client, bytes, count); }
    void waitFor(uint64_t total) {
        while (received.load(std::memory_order_acquire) < total) std::this_thread::yield();
    }
};

// Same shape as Bulk, with the same writes and the same wait per iteration, so the difference
// between the two is the cost of the connection's layers.
void RawTcpBulk(benchmark::State& state) {
    const std::vector<uint8_t>& data = screenBytes();
    CountingSink sink;
    uint64_t total = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRequestsPerIteration; ++i)
            sink.send(data.data() + i * kRequestSize, kRequestSize);
        total += data.size();
        sink.waitFor(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// The stack's DES-CBC key and vector, without the framework around them.
struct DesCbc {
    // The order of the members matters: cipher is built from des and iv, so both must be declared
    // before it.
    DES des{0x0123456789ABCDEFull};
    const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CBCCipher cipher{des, iv};
};

// Each request compressed with a sync flush, then encrypted, as the stack does it.
struct ZlibThenDes : DesCbc {
    z_stream stream{};
    // Twice the request size plus 64, or 2112 bytes: enough for a request that does not compress
    // at all, along with the marker of the sync flush.
    std::vector<uint8_t> compressed = std::vector<uint8_t>(2 * kRequestSize + 64);
    ZlibThenDes() {
        if (deflateInit(&stream, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    }
    ~ZlibThenDes() { deflateEnd(&stream); }
    // Compresses one request and returns its encrypted bytes in a new buffer, with their count in
    // length. The zlib stream lives on between calls, so later requests can refer back to data
    // from earlier ones.
    std::unique_ptr<uint8_t[]> encode(const uint8_t* bytes, size_t count, int32_t& length) {
        // zlib declares next_in without const, but deflate does not write to its input.
        stream.next_in = const_cast<Bytef*>(bytes);
        stream.avail_in = static_cast<uInt>(count);
        stream.next_out = compressed.data();
        stream.avail_out = static_cast<uInt>(compressed.size());
        // A sync flush puts out everything taken in so far and ends on a byte border, so the
        // receiver can unpack this request without waiting for the next.
        deflate(&stream, Z_SYNC_FLUSH);
        // What deflate wrote is the buffer size less the space left: with 1700 of 2112 bytes free,
        // 412 bytes are encrypted.
        return cipher.encrypt(compressed.data(), 0, static_cast<int>(compressed.size() - stream.avail_out),
                              length);
    }
};

// Encrypts each request on its own, in 1 KiB pieces like the stacks, so the cost per call is
// included and not only the cost per byte.
void DesCbcAlone(benchmark::State& state) {
    const std::vector<uint8_t>& data = screenBytes();
    DesCbc des;
    uint64_t total = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRequestsPerIteration; ++i) {
            int32_t length = 0;
            auto encrypted = des.cipher.encrypt(data.data(), static_cast<int>(i * kRequestSize),
                                                static_cast<int>(kRequestSize), length);
            benchmark::DoNotOptimize(encrypted.get());
        }
        total += data.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

void ZlibThenDesCbc(benchmark::State& state) {
    const std::vector<uint8_t>& data = screenBytes();
    // One coder for the whole run, as a connection has one compression stream. Setting it up is
    // not timed.
    ZlibThenDes coder;
    uint64_t total = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRequestsPerIteration; ++i) {
            int32_t length = 0;
            auto encrypted = coder.encode(data.data() + i * kRequestSize, kRequestSize, length);
            benchmark::DoNotOptimize(encrypted.get());
        }
        total += data.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// The same work with each request's bytes sent on their own over loopback TCP
// (to a reader that only counts them): the per-request send that a flushed
// request cannot do without.
void ZlibThenDesCbcSentPerRequest(benchmark::State& state) {
    const std::vector<uint8_t>& data = screenBytes();
    ZlibThenDes coder;
    CountingSink sink;
    uint64_t total = 0;
    // Two totals are needed: the sink counts the encrypted bytes that arrive, while the throughput
    // is given in bytes before compression, to compare with the other bulk figures.
    uint64_t sent = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < kRequestsPerIteration; ++i) {
            int32_t length = 0;
            auto encrypted = coder.encode(data.data() + i * kRequestSize, kRequestSize, length);
            sink.send(encrypted.get(), static_cast<size_t>(length));
            sent += static_cast<uint64_t>(length);
        }
        total += data.size();
        // Waits for the encrypted total; waiting for the uncompressed one would not end when the
        // data shrinks.
        sink.waitFor(sent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
}

// --- round trips -----------------------------------------------------------------------

void RoundTrip(benchmark::State& state, uint32_t offer) {
    // The payload size in bytes, from the Arg values at the registration.
    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t>& data = screenBytes();
    std::vector<uint8_t> back(size);
    Link link(offer, 0x2000);
    // A hundred unmeasured round trips first, so that buffers and other things set up on first use
    // do not count in the allocations per round trip.
    for (int i = 0; i < 100; ++i) link.roundTrip(data.data(), static_cast<int32_t>(size), back.data());
    zvbench::RequestCounters counters;
    counters.start();
    for (auto _ : state) link.roundTrip(data.data(), static_cast<int32_t>(size), back.data());
    counters.finish(state, "per_rt");
}

// The client side runs in the benchmark thread and the far end in a thread of its own, so a round
// trip needs both threads to be woken, as in RoundTrip.
void RawTcpPingPong(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t>& data = screenBytes();
    RawPair pair;
    std::thread echo([&] {
        std::vector<uint8_t> buffer(size);
        try {
            // Has no exit of its own: the loop ends when receiveAll or sendAll throws after the
            // shutdown below. The catch is needed, since an exception leaving a thread's function
            // ends the process.
            for (;;) {
                receiveAll(pair.server, buffer.data(), size);
                sendAll(pair.server, buffer.data(), size);
            }
        } catch (...) {
        }
    });
    std::vector<uint8_t> back(size);
    zvbench::RequestCounters counters;
    counters.start();
    for (auto _ : state) {
        sendAll(pair.client, data.data(), size);
        receiveAll(pair.client, back.data(), size);
    }
    // Read before the shutdown, so the end of the echo thread does not enter the figures.
    counters.finish(state, "per_rt");
    ::shutdown(pair.client, SHUT_RDWR);
    // The thread must have finished before its objects go: it uses pair and size by reference, and
    // destroying a joinable std::thread ends the process.
    echo.join();
}

}  // namespace

// The count is fixed at 64 so that each bulk benchmark moves the same 64 MiB, whatever its speed.
// Wall-clock time is used because other threads do part of the work.
BENCHMARK(RawTcpBulk)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DesCbcAlone)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibThenDesCbc)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibThenDesCbcSentPerRequest)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The two words after the name are handed to Bulk as offer and hostWord; together they select the
// stack the link negotiates.
BENCHMARK_CAPTURE(Bulk, Plain, 0x3200u, 0x2000u)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bulk, PlainFraming, 0x3A00u, 0x2000u)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Bulk, PlainZlibFraming, 0x3A01u, 0x2000u)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The offer is the same as for PlainZlibFraming; only the host's word differs, so the host's side
// decides here whether DES-CBC is used.
BENCHMARK_CAPTURE(Bulk, DesCbcZlibFraming, 0x3A01u, 0x2010u)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// The same two sizes as for RoundTrip, so each figure has its baseline at the same payload.
BENCHMARK(RawTcpPingPong)->Arg(16)->Arg(1024)->UseRealTime()->Unit(benchmark::kMicrosecond);
// Only the offer is passed here, as RoundTrip sets the host's word itself.
BENCHMARK_CAPTURE(RoundTrip, PlainFraming, 0x3A00u)
    ->Arg(16)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
// Differs from the registration above only in the offer, so the gap between the two is the price
// of zlib for one small synchronous request.
BENCHMARK_CAPTURE(RoundTrip, PlainZlibFraming, 0x3A01u)
    ->Arg(16)
    ->Arg(1024)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
