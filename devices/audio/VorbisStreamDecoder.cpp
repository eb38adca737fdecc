/*
 * Turns Ogg bytes into blocks of float samples: the sync layer finds pages, the stream layer cuts
 * them into packets, three header packets set up the decoder, and later packets yield sound for
 * the sink. The sync state lasts across feeds, so a page may arrive in several pieces. The
 * remaining state belongs to one stream, from startStream to resetStream.
 */
#include "VorbisStreamDecoder.h"

#include <algorithm>
#include <cstring>

VorbisStreamDecoder::VorbisStreamDecoder() { ogg_sync_init(&m_sync); }

VorbisStreamDecoder::~VorbisStreamDecoder() {
    resetStream();
    ogg_sync_clear(&m_sync);
}

void VorbisStreamDecoder::startStream(const ogg_page& page) {
    ogg_stream_init(&m_stream, ogg_page_serialno(&page));
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_streamStarted = true;
    m_headers = 0;
}

void VorbisStreamDecoder::resetStream() {
    if (!m_streamStarted) return;
    // Taken down in reverse order of setup, as the block refers to the decoder state and that to
    // the stream info. The flags tell how far setup came.
    if (m_blockReady) vorbis_block_clear(&m_block);
    if (m_dspReady) vorbis_dsp_clear(&m_dsp);
    vorbis_comment_clear(&m_comment);
    vorbis_info_clear(&m_info);
    ogg_stream_clear(&m_stream);
    m_blockReady = false;
    m_dspReady = false;
    m_streamStarted = false;
    m_headers = 0;
    ++m_resets;
}

void VorbisStreamDecoder::feed(const uint8_t* bytes, size_t length, const Sink& sink) {
    if (bytes == nullptr || length == 0 || length > static_cast<size_t>(INT32_MAX)) return;
    char* buffer = ogg_sync_buffer(&m_sync, static_cast<long>(length));
    if (buffer == nullptr) {
        ogg_sync_reset(&m_sync);
        return;
    }
    std::memcpy(buffer, bytes, length);
    ogg_sync_wrote(&m_sync, static_cast<long>(length));

    ogg_page page;
    for (;;) {
        const int found = ogg_sync_pageout(&m_sync, &page);
        // An incomplete page stays in the sync layer until a later feed completes it.
        if (found == 0) break;
        if (found < 0) continue;  // bytes skipped to the next page
        if (m_streamStarted && ogg_page_bos(&page) && ogg_page_serialno(&page) != m_stream.serialno) {
            // A new stream without the old one's end.
            resetStream();
        }
        if (!m_streamStarted) {
            // Only a stream's first page can start it.
            if (!ogg_page_bos(&page)) continue;
            startStream(page);
        }
        if (ogg_stream_pagein(&m_stream, &page) != 0) {
            // A page that does not fit, such as one of another stream, is skipped once the headers
            // are complete; before that the stream is given up.
            if (m_headers < 3) resetStream();
            continue;
        }
        ogg_packet packet;
        for (;;) {
            const int got = ogg_stream_packetout(&m_stream, &packet);
            if (got == 0) break;
            if (got < 0) {
                // A gap: fatal among the headers, skipped in the audio.
                if (m_headers < 3) {
                    resetStream();
                    break;
                }
                continue;
            }
            // The stream state has been cleared here, so no further packet may be asked of it.
            if (!takePacket(packet, sink)) break;
        }
    }
}

bool VorbisStreamDecoder::takePacket(ogg_packet& packet, const Sink& sink) {
    if (m_headers < 3) {
        if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) {
            resetStream();
            return false;
        }
        if (++m_headers == 3) {
            if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) {
                resetStream();
                return false;
            }
            // Set before the block is initialised, so that a failure there still clears the
            // decoder state.
            m_dspReady = true;
            if (vorbis_block_init(&m_dsp, &m_block) != 0) {
                resetStream();
                return false;
            }
            m_blockReady = true;
        }
        return true;
    }
    // A packet that cannot be decoded adds nothing, and the stream goes on.
    if (vorbis_synthesis(&m_block, &packet) == 0) vorbis_synthesis_blockin(&m_dsp, &m_block);
    const int channels = std::max(1, m_info.channels);
    // Stereo gets at most 1024 frames per call, so 2500 waiting frames arrive as 1024, 1024 and
    // 452.
    const int maxFrames = std::max(1, kMaxBlockSamples / channels);
    float** pcm = nullptr;
    int frames = 0;
    while ((frames = vorbis_synthesis_pcmout(&m_dsp, &pcm)) > 0) {
        const int take = std::min(frames, maxFrames);
        sink(pcm, take, channels, m_info.rate);
        // Reports the frames as used; without it the loop would be given the same ones again.
        vorbis_synthesis_read(&m_dsp, take);
    }
    // Checked last, so the final packet's samples reach the sink before the reset.
    if (packet.e_o_s) {
        resetStream();
        return false;
    }
    return true;
}
