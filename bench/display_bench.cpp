// The request table's cost per drawing request: a batch of 100 000 fillRectangle
// requests (-41 with two-byte point codes) decoded by the display component from
// the in-memory channel into a handler that does nothing, against reading the
// same bytes from the same channel one byte at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "DisplayPeers.h"
#include "RecordingDisplayTables.h"

namespace {

// Times the decoding of one pre-encoded batch of drawing requests, then a byte-by-byte read of the
// same bytes as a floor to compare it with. Both benchmarks share one fixture, which installs
// tables that merely count fills, so the first figure holds decoding and dispatch but no drawing.
// Each iteration queues the batch while the timer is paused and consumes it while the timer runs.
constexpr int kRequests = 100000;

// Tables whose fillRectangle does nothing.
class IdleTables : public zvtest::RecordingDisplayTables {
public:
    using RecordingDisplayTables::RecordingDisplayTables;
    void fillRectangle(int64_t, int64_t, const DisplayRect&) override { ++fills; }
    int64_t fills = 0;
};

std::vector<uint8_t> batchArguments() {
    zvtest::DisplayWire w;
    w.i(0).i(0).i(0);
    for (int k = 0; k < kRequests; ++k) {
        // x cycles through -50 to 49, so both signs occur, and x / 2 rounds toward zero, giving
        // -25 to 24. For k = 149, x is -1 and x / 2 is 0.
        const int32_t x = k % 100 - 50;
        w.i(-41).point(x, 10).point(20, x / 2);
    }
    w.i(-44);
    return w.encode();
}

struct Fixture {
    zvtest::DisplayPeers peers{11, false};
    std::vector<uint8_t> args = batchArguments();
    IdleTables* tables = nullptr;

    Fixture() {
        std::shared_ptr<zvtest::DisplayCallJournal> journal = peers.env().journal();
        IdleTables** made = &tables;
        // Installed before initialise() so that tables made from then on are IdleTables. The
        // lambda writes through the address of this Fixture's own member, so the Fixture must not
        // move while the factory is in place.
        DisplayObjectTables::setFactory([journal, made](int32_t sessionId) {
            IdleTables* t = new IdleTables(sessionId, journal);
            *made = t;
            return std::unique_ptr<DisplayObjectTables>(t);
        });
        peers.initialise();
        peers.pair().toHost().take();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

void BM_RequestTableFillRectangles(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        zvtest::DisplayWire w;
        w.bytes(f.args);
        f.peers.server()->send(-43, w);
        state.ResumeTiming();
        f.peers.pair().client().processAvailable();
    }
    benchmark::DoNotOptimize(f.tables->fills);
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.args.size()));
}

void BM_SingleByteReadsOfTheSameBytes(benchmark::State& state) {
    Fixture& f = fixture();
    CS_Channel& channel = f.peers.pair().client();
    int64_t sum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.peers.pair().toClient().write(f.args);
        f.peers.pair().toClient().endMessage();
        state.ResumeTiming();
        // Reads exactly as many bytes as were written, so nothing of this batch is left for the
        // next iteration; the sum keeps the reads from being optimised away.
        for (size_t i = 0; i < f.args.size(); ++i) sum += channel.readByte();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.args.size()));
}

BENCHMARK(BM_RequestTableFillRectangles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleByteReadsOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
