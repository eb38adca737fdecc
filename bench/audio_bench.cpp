// Decoding and resampling 60 s of 20 ms Opus packets (44100 Hz stereo output)
// through the sound component's decode path into an output that only counts,
// against calling libopus and libswresample directly on the same packets.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}
#include <opus/opus.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "CS_ClassVersionMap.h"
#include "CS_Version.h"
#include "FrameworkTestScope.h"
#include "audio/AudioClientMac.h"
#include "audio/AudioOutput.h"
#include "audio/WaveFormat.h"

namespace {

constexpr int kPackets = 3000;  // 60 s

// Made on the first call and shared by both benchmarks, which fetch it before their timed loops,
// so making the packets is not measured.
const std::vector<std::vector<uint8_t>>& packets() {
    static const std::vector<std::vector<uint8_t>> made = zvtest::opusPackets(2, kPackets);
    return made;
}

// Stands in for a sound device: it accepts every buffer and reports nothing queued, so playback
// speed does not hold back the decode path. It does not own the counter, which must outlive it.
class CountingOutput : public AudioOutput {
public:
    explicit CountingOutput(std::atomic<size_t>* bytes) : m_bytes(bytes) {}
    bool open(uint32_t, uint16_t) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    bool enqueue(const uint8_t*, size_t length) override {
        m_bytes->fetch_add(length);
        return true;
    }
    size_t queuedBytes() override { return 0; }

private:
    std::atomic<size_t>* m_bytes;
};

// Each iteration builds, opens, feeds and releases a new client. Only feeding, draining and
// close() are timed.
void BM_DecodePath(benchmark::State& state) {
    zvtest::FrameworkTestScope scope;
    const auto& input = packets();
    std::atomic<size_t> bytes{0};
    for (auto _ : state) {
        state.PauseTiming();
        // Reset per iteration, so the reported counter is the output of the last iteration, not a
        // sum over the run.
        bytes = 0;
        // The factory lambda holds a reference to bytes, which is declared outside the loop and so
        // outlives each client made in it.
        CS_RCPtr<AudioClientMac*> audio(
            new AudioClientMac([&] { return std::unique_ptr<AudioOutput>(new CountingOutput(&bytes)); }));
        audio->onCreate(CS_RCPtr<CS_Component*>(), 1, AudioClient::kClassName, AudioClient::kServerClassName,
                        nullptr);
        audio->initialize();
        CS_ClassVersionMap versions;
        versions.set(AudioClient::kServerClassName, CS_Version(4, 0, 3, 0));
        audio->setClassVersionMap(versions);
        const uint8_t format[WaveFormat::kSize] = {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10,
                                                   0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};
        audio->open(WaveFormat::parse(format));
        state.ResumeTiming();
        for (const auto& packet : input) {
            // Stay below the pending bound, as a host sending in real time does.
            while (audio->pendingCount() >= AudioClientMac::kMaxPendingItems / 2) std::this_thread::yield();
            // queueData takes ownership of the buffer it is given, while the input packets are
            // needed again in the next iteration. The copy is therefore part of the measured cost.
            std::unique_ptr<uint8_t[]> copy(new uint8_t[packet.size()]);
            std::memcpy(copy.get(), packet.data(), packet.size());
            audio->queueData(std::move(copy), packet.size(), 0);
        }
        while (audio->pendingCount() > 0) std::this_thread::yield();
        audio->close();  // waits for the packet being decoded
        state.PauseTiming();
        benchmark::DoNotOptimize(bytes.load());
        audio->release(CS_Component::kReleaseLocal, 5);
        // Drops this loop's reference while the timer is still paused, so that a teardown it sets
        // off is not timed.
        audio = CS_RCPtr<AudioClientMac*>();
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes.load());
    state.SetItemsProcessed(state.iterations() * kPackets);
}

// The baseline creates its decoder and resampler inside the timed iteration, so their setup counts
// here, unlike the client's setup in BM_DecodePath.
void BM_DirectLibraries(benchmark::State& state) {
    const auto& input = packets();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        int error = 0;
        OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
        SwrContext* resampler = nullptr;
        AVChannelLayout layout;
        av_channel_layout_default(&layout, 2);
        swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_S16, 44100, &layout, AV_SAMPLE_FMT_S16, 48000,
                            0, nullptr);
        swr_init(resampler);
        // 20 ms at 48000 Hz is 960 samples per channel, interleaved for two channels.
        std::vector<int16_t> pcm(2 * 960);
        for (const auto& packet : input) {
            const int decoded = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                            pcm.data(), 960, 0);
            // A negative result is a decoding error; such a packet adds nothing to the byte count.
            if (decoded <= 0) continue;
            // Room for this packet plus what the resampler still holds, rounded up so the output
            // is not cut short. With 16 samples held, (16 + 960) * 44100 / 48000 = 896.7 gives 897
            // samples per channel.
            const int64_t room =
                av_rescale_rnd(swr_get_delay(resampler, 48000) + decoded, 44100, 48000, AV_ROUND_UP);
            std::vector<int16_t> out(static_cast<size_t>(room) * 2);
            uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data());
            const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(pcm.data());
            const int converted =
                swr_convert(resampler, &outPlane, static_cast<int>(room), &inPlane, decoded);
            // swr_convert returns samples per channel; two channels of 16-bit samples make 4 bytes
            // each.
            if (converted > 0) bytes += static_cast<size_t>(converted) * 4;
            benchmark::DoNotOptimize(out.data());
        }
        swr_free(&resampler);
        opus_decoder_destroy(decoder);
    }
    // Samples left in the resampler after the last packet are not drained, so they are missing
    // from this figure.
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * kPackets);
}

}  // namespace

// Wall-clock time is used because the benchmark thread only queues and waits for the pending count
// to fall; its own CPU time would not show the decoding.
BENCHMARK(BM_DecodePath)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectLibraries)->Unit(benchmark::kMillisecond)->UseRealTime();
