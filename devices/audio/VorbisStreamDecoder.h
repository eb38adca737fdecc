#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// Decodes Ogg Vorbis data handed in arbitrary pieces, one logical stream after
// another: the end of a stream, or a header or stream error, resets the stream
// state, and the next stream's first page starts over.
class VorbisStreamDecoder {
public:
    // One block of decoded samples: frames per channel, channel-planar.
    typedef std::function<void(float** pcm, int frames, int channels, long rate)> Sink;
    // Samples of all channels handed out per block at most.
    static constexpr int kMaxBlockSamples = 2048;

    VorbisStreamDecoder();
    ~VorbisStreamDecoder();
    VorbisStreamDecoder(const VorbisStreamDecoder&) = delete;
    VorbisStreamDecoder& operator=(const VorbisStreamDecoder&) = delete;

    void feed(const uint8_t* bytes, size_t length, const Sink& sink);

    // Streams that ended or failed since construction.
    int resets() const { return m_resets; }
    bool inStream() const { return m_streamStarted; }

private:
    void startStream(const ogg_page& page);
    void resetStream();
    // False when the stream was reset and the rest of the page is to be skipped.
    bool takePacket(ogg_packet& packet, const Sink& sink);

    ogg_sync_state m_sync;
    ogg_stream_state m_stream;
    vorbis_info m_info;
    vorbis_comment m_comment;
    vorbis_dsp_state m_dsp;
    vorbis_block m_block;
    bool m_streamStarted = false;
    bool m_dspReady = false;
    bool m_blockReady = false;
    int m_headers = 0;
    int m_resets = 0;
};
