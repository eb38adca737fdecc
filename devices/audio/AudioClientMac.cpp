/*
 * Plays the host's packets with two threads: the caller of queueData fills a bounded queue, and a
 * decode thread, started by the first playable open, empties it into the output device. One lock
 * guards the queue and another the device with its decoders; where both are held, the output lock
 * is taken first. m_outputOpen mirrors whether a device exists, so queueing need not wait for the
 * output lock during decoding. Replacing or closing the device raises m_outputGeneration, by which
 * playback that gave up the lock notices that its PCM belongs to a former device.
 */
#include "AudioClientMac.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ClientLogSink.h"
#include "TimeScale.h"
#include "VorbisStreamDecoder.h"

namespace {

// No single conversion produces more than a second of the fastest output.
constexpr int64_t kMaxConvertedFrames = WaveFormat::kMaxRate;

// Builds a converter to interleaved 16-bit samples. The callers free an old context first, as the
// allocation would otherwise reuse it. On failure swr_free also sets the pointer to null, and the
// decode functions test for that.
bool makeResampler(SwrContext** context, int inChannels, AVSampleFormat inFormat, int inRate, int outChannels,
                   int outRate) {
    AVChannelLayout in;
    AVChannelLayout out;
    av_channel_layout_default(&in, inChannels);
    av_channel_layout_default(&out, outChannels);
    const bool made = swr_alloc_set_opts2(context, &out, AV_SAMPLE_FMT_S16, outRate, &in, inFormat, inRate, 0,
                                          nullptr) >= 0 &&
                      swr_init(*context) >= 0;
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (!made) swr_free(context);
    return made;
}

}  // namespace

AudioClientMac::AudioClientMac(AudioOutputFactory makeOutput)
    : m_makeOutput(std::move(makeOutput)), m_vorbis(new VorbisStreamDecoder()) {}

AudioClientMac::~AudioClientMac() {
    // Closing first takes the device away, so playback waiting for room in its queue gives up. The
    // join comes last because the thread uses the members until it ends.
    close();
    {
        // Set under the lock that the decode thread's wait uses; otherwise the change could fall
        // between its test and its sleep, and the notify would be missed.
        std::lock_guard<std::mutex> guard(m_pendingLock);
        m_stopping = true;
    }
    m_quit.store(true);
    m_dataReady.notify_all();
    if (m_decodeThread.joinable()) m_decodeThread.join();
}

size_t AudioClientMac::pendingCount() const {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    return m_pending.size();
}

void AudioClientMac::queueData(std::unique_ptr<uint8_t[]> data, size_t length, int32_t extra) {
    // Between close and the next open the host's data is not for any output,
    // however late the decode thread would come to it.
    if (!data || !m_outputOpen.load()) return;
    bool dropped = false;
    {
        std::lock_guard<std::mutex> guard(m_pendingLock);
        Item item;
        item.data = std::move(data);
        item.length = length;
        item.extra = extra;
        m_pending.push_back(std::move(item));
        m_pendingBytes += length;
        // A host that sends faster than the sound plays loses its oldest data.
        while (m_pending.size() > kMaxPendingItems || m_pendingBytes > kMaxPendingBytes) {
            // The 501st item pushes out the first. By size, 32 items of 65536 bytes just fit and
            // the 33rd drops one.
            m_pendingBytes -= m_pending.front().length;
            m_pending.pop_front();
            // True only for the component's first overflow, so the message appears once; it is
            // written after the lock is released.
            if (!m_overflowLogged) dropped = m_overflowLogged = true;
        }
    }
    m_dataReady.notify_one();
    if (dropped)
        veltrane::ClientLogSink::write(
            L"Audio data arrives faster than it plays; the oldest pending audio data is dropped.");
}

bool AudioClientMac::open(const WaveFormat& format) {
    if (!format.isPlayable()) return false;
    // Revisions 0 and 1 select Vorbis, higher ones Opus. The choice is stored before the thread
    // starts, so the loop does not meet None, and later opens neither choose again nor start a
    // second thread.
    if (m_decoder.load() == Decoder::None) {
        m_decoder.store(serverRevision() > 1 ? Decoder::Opus : Decoder::Vorbis);
        m_decodeThread = std::thread(&AudioClientMac::decodeLoop, this);
    }
    std::lock_guard<std::mutex> guard(m_outputLock);
    m_format = format;
    // Reopening with the same channels and rate keeps the device and what it has queued.
    if (m_output && (m_outputFormat.channels != format.channels ||
                     m_outputFormat.samplesPerSecond != format.samplesPerSecond)) {
        // The device plays one format; another one needs a device of its own.
        m_output.reset();
        m_outputOpen.store(false);
        ++m_outputGeneration;
    }
    if (!m_output) {
        std::unique_ptr<AudioOutput> output = m_makeOutput ? m_makeOutput() : nullptr;
        // On failure m_output stays null and m_outputOpen false, so queueData turns away the data
        // that follows.
        if (!output || !output->open(format.samplesPerSecond, format.channels)) return false;
        m_output = std::move(output);
        m_outputOpen.store(true);
        m_outputFormat = format;
        m_started = false;
        ++m_outputGeneration;
    }
    setupOpusDecoder();
    // The decode thread may be holding pending data until an output opens.
    { std::lock_guard<std::mutex> pending(m_pendingLock); }
    // The empty locked section before this closes a gap: without it the decode thread could test
    // m_outputOpen just before it was set and fall asleep just after this notify.
    m_dataReady.notify_all();
    return true;
}

// Leaves the pending items for the next open, and m_vorbis to the decode thread. That thread may
// be inside playPcm with the lock released, so code running after playPcm must not assume that the
// device or the resamplers still exist.
void AudioClientMac::close() {
    std::lock_guard<std::mutex> guard(m_outputLock);
    if (!m_output) return;
    m_output.reset();
    m_outputOpen.store(false);
    ++m_outputGeneration;
    m_started = false;
    freeOpusDecoder();
    swr_free(&m_vorbisResampler);
}

// Afterwards the decoder and its resampler either both exist or are both null. Opus is decoded at
// 48000 Hz whatever the device's rate, and the resampler bridges the two.
bool AudioClientMac::setupOpusDecoder() {
    freeOpusDecoder();
    const int channels = m_format.channels;
    int error = OPUS_OK;
    m_opus = opus_decoder_create(kOpusRate, channels, &error);
    if (error != OPUS_OK || m_opus == nullptr) {
        m_opus = nullptr;
        return false;
    }
    if (!makeResampler(&m_resampler, channels, AV_SAMPLE_FMT_S16, kOpusRate, channels,
                       static_cast<int>(m_format.samplesPerSecond))) {
        freeOpusDecoder();
        return false;
    }
    return true;
}

void AudioClientMac::freeOpusDecoder() {
    if (m_opus != nullptr) opus_decoder_destroy(m_opus);
    m_opus = nullptr;
    swr_free(&m_resampler);
}

void AudioClientMac::decodeLoop() {
    for (;;) {
        Item item;
        bool idle = false;
        {
            std::unique_lock<std::mutex> pending(m_pendingLock);
            const auto before = std::chrono::steady_clock::now();
            // Data taken in while an output was open waits through a close for the
            // next open: dropping it here would make what plays after a reopen depend
            // on whether this thread or the host's open came first.
            m_dataReady.wait(pending,
                             [this] { return m_stopping || (!m_pending.empty() && m_outputOpen.load()); });
            if (m_stopping) return;
            // The thread sleeps until data comes, so a long wait is noticed only with the next
            // item. The device is then stopped before that item plays, and playPcm starts it
            // again.
            idle = std::chrono::steady_clock::now() - before >
                   std::chrono::milliseconds(veltrane::TimeScale::scaled(kIdleStopMs));
            item = std::move(m_pending.front());
            m_pending.pop_front();
            m_pendingBytes -= item.length;
        }
        try {
            std::unique_lock<std::mutex> output(m_outputLock);
            if (idle && m_started) {
                m_started = false;
                if (m_output) m_output->stop();
            }
            if (!m_output) {
                // Closed since the item was taken: it goes back to wait for the next open.
                output.unlock();
                std::lock_guard<std::mutex> pending(m_pendingLock);
                // Put back at the front to keep the order. If the queue has filled up meanwhile,
                // the item is dropped, being the oldest, just as queueData would do.
                if (m_pending.size() < kMaxPendingItems && m_pendingBytes + item.length <= kMaxPendingBytes) {
                    m_pendingBytes += item.length;
                    m_pending.push_front(std::move(item));
                }
                continue;
            }
            if (m_decoder.load() == Decoder::Opus)
                decodeOpus(output, item);
            else
                decodeVorbis(output, item);
        } catch (...) {
            // One item that cannot be decoded is dropped; the thread goes on.
        }
    }
}

void AudioClientMac::decodeOpus(std::unique_lock<std::mutex>& lock, const Item& item) {
    if (m_opus == nullptr || m_resampler == nullptr || item.length > static_cast<size_t>(INT32_MAX)) return;
    const int channels = m_format.channels;
    // Room for 960 frames, which is 20 ms at 48000 Hz, or 1920 values in stereo. A packet that
    // decodes to more makes opus_decode fail and is dropped.
    m_pcm.resize(static_cast<size_t>(channels) * kMaxOpusFrames);
    const int decoded = opus_decode(m_opus, item.data.get(), static_cast<opus_int32>(item.length),
                                    m_pcm.data(), kMaxOpusFrames, 0);
    if (decoded <= 0) return;
    const int rate = static_cast<int>(m_format.samplesPerSecond);
    const int64_t delay = swr_get_delay(m_resampler, kOpusRate);
    // The resampler may still hold input from earlier packets, so that is added. With 16 frames
    // held and 960 new ones, 976 at 48000 Hz become 896.7 at 44100 Hz, rounded up to 897.
    const int64_t room = av_rescale_rnd(delay + decoded, rate, kOpusRate, AV_ROUND_UP);
    if (room <= 0 || room > kMaxConvertedFrames) return;
    std::vector<int16_t> out(static_cast<size_t>(room) * channels);
    uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data());
    const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(m_pcm.data());
    const int converted = swr_convert(m_resampler, &outPlane, static_cast<int>(room), &inPlane, decoded);
    if (converted <= 0) return;
    playPcm(lock, outPlane, static_cast<size_t>(converted) * channels * sizeof(int16_t));
}

void AudioClientMac::decodeVorbis(std::unique_lock<std::mutex>& lock, const Item& item) {
    // The callback runs inside feed, on this thread, with the lock passed by reference so that
    // playPcm can release it. One item may yield several blocks or none.
    m_vorbis->feed(item.data.get(), item.length, [&](float** pcm, int frames, int channels, long rate) {
        playVorbisBlock(lock, pcm, frames, channels, rate);
    });
}

void AudioClientMac::playVorbisBlock(std::unique_lock<std::mutex>& lock, float** pcm, int frames,
                                     int channels, long rate) {
    // Checked for each block, since the device may have been closed while an earlier block of the
    // same item waited.
    if (!m_output || frames <= 0 || channels <= 0) return;
    const int outChannels = m_outputFormat.channels;
    const int outRate = static_cast<int>(m_outputFormat.samplesPerSecond);
    if (channels == outChannels && rate == outRate) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                // Scales and rounds to the nearest integer, then clamps, as decoded Vorbis can
                // exceed full scale: 0.5 becomes 16384, and 1.2 gives 39320, which is cut to
                // 32767.
                const float v = std::floor(pcm[c][f] * 32767.f + .5f);
                out[static_cast<size_t>(f) * channels + c] =
                    static_cast<int16_t>(std::min(32767.f, std::max(-32768.f, v)));
            }
        }
        playPcm(lock, reinterpret_cast<const uint8_t*>(out.data()), out.size() * sizeof(int16_t));
        return;
    }
    // Another channel count or rate than the device's: converted on the way.
    if (rate <= 0 || rate > 4 * static_cast<long>(WaveFormat::kMaxRate)) return;
    const int key[4] = {channels, static_cast<int>(rate), outChannels, outRate};
    // The converter is kept while the key matches, so samples it holds back run on into the next
    // block. After a close the old key is still stored, but the null context forces a new one.
    if (m_vorbisResampler == nullptr || !std::equal(key, key + 4, m_vorbisKey)) {
        swr_free(&m_vorbisResampler);
        if (!makeResampler(&m_vorbisResampler, channels, AV_SAMPLE_FMT_FLTP, static_cast<int>(rate),
                           outChannels, outRate))
            return;
        std::copy(key, key + 4, m_vorbisKey);
    }
    const int64_t delay = swr_get_delay(m_vorbisResampler, rate);
    const int64_t room = av_rescale_rnd(delay + frames, outRate, rate, AV_ROUND_UP);
    if (room <= 0 || room > kMaxConvertedFrames) return;
    std::vector<int16_t> out(static_cast<size_t>(room) * outChannels);
    uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data());
    const int converted = swr_convert(m_vorbisResampler, &outPlane, static_cast<int>(room),
                                      const_cast<const uint8_t**>(reinterpret_cast<uint8_t**>(pcm)), frames);
    if (converted <= 0) return;
    playPcm(lock, outPlane, static_cast<size_t>(converted) * outChannels * sizeof(int16_t));
}

void AudioClientMac::playPcm(std::unique_lock<std::mutex>& lock, const uint8_t* bytes, size_t length) {
    // After a close and a new open m_output is set again, perhaps with another format; only the
    // changed number shows that the remaining bytes are not meant for it.
    const uint64_t generation = m_outputGeneration;
    for (size_t offset = 0; offset < length;) {
        if (!m_output || m_outputGeneration != generation) return;
        if (!m_started) {
            m_started = true;
            m_output->start();
        }
        // 10000 bytes go out as 4096, 4096 and 1808.
        const size_t piece = std::min(kBufferBytes, length - offset);
        if (!m_output->enqueue(bytes + offset, piece)) return;
        offset += piece;
        // All buffers queued: wait for the device to play one, with the lock
        // given up so that close can take the device away meanwhile.
        while (m_output && m_outputGeneration == generation &&
               m_output->queuedBytes() >= kBufferBytes * kBufferCount) {
            // Waiting begins at 81920 queued bytes, about 0.46 seconds of 44100 Hz stereo. The
            // flag is atomic because m_stopping belongs to the other lock, which is not held here.
            if (m_quit.load()) return;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
    }
}
