#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioClient.h"
#include "AudioOutput.h"

struct OpusDecoder;
struct SwrContext;
class VorbisStreamDecoder;

// Plays the host's sound: the request thread queues the compressed packets,
// a decode thread of the component's own decodes them (Opus packets at 48000
// Hz resampled to the output rate, or one Ogg Vorbis stream after another)
// and feeds 16-bit PCM to the output, throttling itself on the output's queue.
class AudioClientMac : public AudioClient {
public:
    // The output queue holds at most this much; the decoder waits beyond it.
    static constexpr size_t kBufferBytes = 4096;
    static constexpr size_t kBufferCount = 20;
    // After a longer wait for data the output is stopped; the next data restarts it.
    static constexpr uint32_t kIdleStopMs = 1000;
    // Pending data beyond about ten seconds of sound drops the oldest items
    // (an Opus packet carries at most 20 ms).
    static constexpr size_t kMaxPendingItems = 500;
    static constexpr size_t kMaxPendingBytes = 2 * 1024 * 1024;
    static constexpr int kOpusRate = 48000;
    static constexpr int kMaxOpusFrames = 960;

    enum class Decoder { None, Opus, Vorbis };

    explicit AudioClientMac(AudioOutputFactory makeOutput);
    // Closes the output, stops the decode thread and waits for it.
    ~AudioClientMac() override;

    void queueData(std::unique_ptr<uint8_t[]> data, size_t length, int32_t extra) override;
    bool open(const WaveFormat& format) override;
    void close() override;

    // Chosen by the first open for the component's life.
    Decoder decoder() const { return m_decoder.load(); }
    size_t pendingCount() const;

private:
    struct Item {
        std::unique_ptr<uint8_t[]> data;
        size_t length = 0;
        int32_t extra = 0;
    };

    void decodeLoop();
    // Under the output lock: the Opus decoder and resampler for the format.
    bool setupOpusDecoder();
    void freeOpusDecoder();
    void decodeOpus(std::unique_lock<std::mutex>& lock, const Item& item);
    void decodeVorbis(std::unique_lock<std::mutex>& lock, const Item& item);
    // Converts one Vorbis block to the output's format and plays it.
    void playVorbisBlock(std::unique_lock<std::mutex>& lock, float** pcm, int frames, int channels,
                         long rate);
    // Plays PCM in pieces of at most one buffer; the lock is the output lock,
    // held on entry and on return (released while waiting for room).
    void playPcm(std::unique_lock<std::mutex>& lock, const uint8_t* bytes, size_t length);

    const AudioOutputFactory m_makeOutput;
    std::atomic<Decoder> m_decoder{Decoder::None};

    // The output and the decoders that open and close replace: guarded by
    // m_outputLock, which the decode thread holds while it decodes and plays.
    std::mutex m_outputLock;
    std::unique_ptr<AudioOutput> m_output;
    WaveFormat m_format;
    WaveFormat m_outputFormat;
    uint64_t m_outputGeneration = 0;
    bool m_started = false;
    OpusDecoder* m_opus = nullptr;
    SwrContext* m_resampler = nullptr;
    std::vector<int16_t> m_pcm;
    // Converts Vorbis blocks whose channels or rate differ from the output's.
    SwrContext* m_vorbisResampler = nullptr;
    int m_vorbisKey[4] = {};

    // Owned by the decode thread.
    std::unique_ptr<VorbisStreamDecoder> m_vorbis;

    mutable std::mutex m_pendingLock;
    std::condition_variable m_dataReady;
    std::deque<Item> m_pending;
    size_t m_pendingBytes = 0;
    bool m_stopping = false;
    bool m_overflowLogged = false;
    std::atomic<bool> m_quit{false};
    // Whether an output is open: data that arrives while none is, is dropped;
    // data that came before a close waits for the next open.
    std::atomic<bool> m_outputOpen{false};
    std::thread m_decodeThread;
};
