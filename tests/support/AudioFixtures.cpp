/*
 * Supplies audio input for tests and measures what came out of playback. One helper synthesizes a
 * tone and compresses it with a fresh Opus encoder, another lays out a PCM format header byte by
 * byte, and a third counts the frames that carry sound. They share no state, so they can be called
 * in any order.
 */
#include "AudioFixtures.h"

#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zvtest {

std::vector<std::vector<uint8_t>> opusPackets(int channels, int count, int frameSamples, double amplitude) {
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(48000, channels, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK) throw std::runtime_error("no Opus encoder");
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int16_t> pcm(static_cast<size_t>(frameSamples) * channels);
    // Runs on across packets, so the tone's phase continues over each packet border instead of
    // starting again.
    long t = 0;
    for (int p = 0; p < count; ++p) {
        for (int i = 0; i < frameSamples; ++i, ++t)
            for (int c = 0; c < channels; ++c)
                pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(
                    amplitude * 32767.0 * std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * t / 48000.0));
        unsigned char out[4000];
        const int n = opus_encode(encoder, pcm.data(), frameSamples, out, sizeof out);
        if (n < 0) {
            // The encoder is a raw handle that the exception would otherwise leak.
            opus_encoder_destroy(encoder);
            throw std::runtime_error("Opus encoding failed");
        }
        packets.emplace_back(out, out + n);
    }
    opus_encoder_destroy(encoder);
    return packets;
}

std::vector<uint8_t> waveFormatBytes(uint16_t channels, uint32_t rate, uint16_t bits) {
    // Bytes per frame: 2 channels of 16 bits give 4, and at 48000 Hz an average of 192000 bytes
    // per second.
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    const uint32_t average = rate * align;
    return {0x01,
            0x00,
            static_cast<uint8_t>(channels),
            static_cast<uint8_t>(channels >> 8),
            static_cast<uint8_t>(rate),
            static_cast<uint8_t>(rate >> 8),
            static_cast<uint8_t>(rate >> 16),
            static_cast<uint8_t>(rate >> 24),
            static_cast<uint8_t>(average),
            static_cast<uint8_t>(average >> 8),
            static_cast<uint8_t>(average >> 16),
            static_cast<uint8_t>(average >> 24),
            static_cast<uint8_t>(align),
            static_cast<uint8_t>(align >> 8),
            static_cast<uint8_t>(bits),
            static_cast<uint8_t>(bits >> 8),
            0x00,
            0x00};
}

size_t audibleFrames(const uint8_t* pcm, size_t bytes, int channels) {
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    size_t audible = 0;
    // Counts whole frames only: 10 bytes of stereo hold two, at 0 and 4, and the last 2 bytes are
    // ignored.
    for (size_t f = 0; f + frameBytes <= bytes; f += frameBytes) {
        bool any = false;
        for (size_t b = 0; b < frameBytes && !any; ++b) any = pcm[f + b] != 0;
        if (any) ++audible;
    }
    return audible;
}

}  // namespace zvtest
