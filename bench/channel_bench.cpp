// The per-request cost of the channel layer: a request of 10 compact integers, a
// string and a 1 KiB byte array, written on the client side of the in-memory
// channel pair, read and dispatched on the host side; against copying the same
// encoded bytes with memcpy. With the heap allocations per request.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "RequestCounters.h"
#include "TestComponent.h"

namespace {

const int32_t kInts[10] = {0, 1, -1, 63, 64, 8191, 8192, -70000, 1 << 28, INT32_MIN};
const wchar_t kText[] = L"Veltrane::TQP::DisplayClient";
constexpr int32_t kBlock = 1024;
constexpr CS_RequestId kRequest = 0x4321;

struct Fixture {
    zvtest::FrameworkTestScope scope;
    zvtest::MemoryChannelPair pair;
    CS_RCPtr<zvtest::TestComponent*> client = pair.clientRoot()->addChild(3);
    CS_RCPtr<zvtest::TestComponent*> host = pair.hostRoot()->addChild(3);
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlock, 0x5A);
    std::vector<uint8_t> received = std::vector<uint8_t>(kBlock);
    int64_t sum = 0;

    Fixture() {
        host->onRequest(kRequest, [this](CS_InRequest& request) {
            const CS_RCPtr<CS_Channel*>& channel = request.getChannel();
            for (int i = 0; i < 10; ++i) sum += channel->readInt();
            sum += static_cast<int64_t>(request.readString()[0]);
            channel->readFully(received.data(), 0, kBlock);
            request.end();
        });
    }

    void send() {
        CS_OutRequest out(client, kRequest);
        CS_Channel& channel = pair.client();
        for (int32_t v : kInts) channel.writeInt(v);
        channel.writeUTF(kText);
        channel.write(block.data(), kBlock);
        out.flush();
        out.end();
    }

    // The encoded request, as it travels.
    std::vector<uint8_t> encoded() {
        send();
        return pair.toHost().take();
    }
};

void BM_ChannelRequest(benchmark::State& state) {
    Fixture f;
    size_t bytes = f.encoded().size();
    f.pair.host().processAvailable();
    zvbench::RequestCounters counters;
    counters.start();
    for (auto _ : state) {
        f.send();
        f.pair.host().processAvailable();
    }
    counters.finish(state, "per_request");
    benchmark::DoNotOptimize(f.sum);
    if (f.pair.host().failureCount() != 0) state.SkipWithError("a request failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["request_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChannelRequest);

void BM_MemcpyBaseline(benchmark::State& state) {
    Fixture f;
    const std::vector<uint8_t> encoded = f.encoded();
    // Where the heap happens to put two buffers moves this copy between 10 and
    // 100 ns (a target 16 bytes past the source's cache-line offset is the slow
    // case, a target a whole page away another). Both buffers sit on cache-line
    // starts half a page apart, so that every run copies the same way.
    constexpr size_t kLine = 64, kApart = 2048 + 4096;
    std::vector<uint8_t> block(kLine + kApart + encoded.size());
    uint8_t* source = block.data() + (kLine - reinterpret_cast<uintptr_t>(block.data()) % kLine) % kLine;
    uint8_t* target = source + kApart;
    std::memcpy(source, encoded.data(), encoded.size());
    const size_t size = encoded.size();
    for (auto _ : state) {
        std::memcpy(target, source, size);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["request_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_MemcpyBaseline);

}  // namespace
