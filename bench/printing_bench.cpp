// Collecting a print job: 64 MiB sent in 4 KiB data requests over the
// in-memory channel pair to the printing component, which keeps the data of a
// non-streaming job; against memcpy of the same pieces into one buffer, and
// against the same requests to a component that reads and drops the bytes
// (the channel's own share of the cost).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "PrintTestTree.h"
#include "printing/ZePrintClient.h"

namespace {

constexpr size_t kJobBytes = size_t{64} << 20;
constexpr size_t kPiece = 4096;

// A printing component whose platform operations do nothing.
class IdlePrintClient : public ZePrintClient {
public:
    int beginRawJob(ClientPrintJob*) override { return 1; }
    int writeRawJob(ClientPrintJob*, const uint8_t*, size_t length) override {
        return static_cast<int>(length);
    }
    int endRawJob(ClientPrintJob*) override { return 1; }
    int openJobFile(ClientPrintJob*) override { return 0; }
    int printPdfJob(ClientPrintJob*) override { return 1; }
};

// Reads a data request's bytes and drops them.
class DroppingClient : public IdlePrintClient {
public:
    void processRequest(CS_InRequest& request) override {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        if (channel->readBoolean()) request.readString();
        int32_t n = channel->readInt();
        channel->readFully(m_sink, 0, n);
        m_total += static_cast<size_t>(n);
        request.end();
    }
    size_t total() const { return m_total; }

private:
    uint8_t m_sink[kPiece];
    size_t m_total = 0;
};

const std::vector<uint8_t>& pieceRequest() {
    static const std::vector<uint8_t> args = zvtest::writeJobArgs("job", std::string(kPiece, '\x5a'));
    return args;
}

void BM_CollectJob(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<zvtest::PrintTestTree>(CS_RCPtr<ZePrintClient*>(new IdlePrintClient()));
        zvtest::PrintJobArgs job;
        job.id = "job";
        tree->send(1, zvtest::startJobArgs(job));
        state.ResumeTiming();
        for (size_t sent = 0; sent < kJobBytes; sent += kPiece) tree->send(2, pieceRequest());
        state.PauseTiming();
        std::shared_ptr<ClientPrintJob> collected = tree->component->findJob(UTL_String("job"));
        if (!collected || collected->length() != kJobBytes) state.SkipWithError("job data lost");
        collected.reset();
        tree.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJobBytes));
}
BENCHMARK(BM_CollectJob)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DropJobData(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CS_RCPtr<DroppingClient*> client(new DroppingClient());
        auto tree = std::make_unique<zvtest::PrintTestTree>(CS_RCPtr<ZePrintClient*>(client));
        state.ResumeTiming();
        for (size_t sent = 0; sent < kJobBytes; sent += kPiece) tree->send(2, pieceRequest());
        state.PauseTiming();
        if (client->total() != kJobBytes) state.SkipWithError("job data lost");
        tree.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJobBytes));
}
BENCHMARK(BM_DropJobData)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MemcpyJob(benchmark::State& state) {
    std::vector<uint8_t> piece(kPiece, 0x5a);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[kJobBytes]);
        for (size_t at = 0; at < kJobBytes; at += kPiece)
            std::memcpy(buffer.get() + at, piece.data(), kPiece);
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJobBytes));
}
BENCHMARK(BM_MemcpyJob)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
