#pragma once

#include <cstddef>
#include <cstdint>

// The host's 18-byte little-endian wave format, as the Windows WAVEFORMATEX
// structure lays it out. Only the channels, the rate and the sample size are
// used; the rest is kept as it came.
struct WaveFormat {
    static constexpr size_t kSize = 18;
    static constexpr uint32_t kMaxRate = 192000;

    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSecond = 0;
    uint32_t averageBytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t extraSize = 0;

    static WaveFormat parse(const uint8_t (&bytes)[kSize]) {
        auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
        auto u32 = [&](size_t at) {
            return static_cast<uint32_t>(u16(at)) | (static_cast<uint32_t>(u16(at + 2)) << 16);
        };
        WaveFormat format;
        format.formatTag = u16(0);
        format.channels = u16(2);
        format.samplesPerSecond = u32(4);
        format.averageBytesPerSecond = u32(8);
        format.blockAlign = u16(12);
        format.bitsPerSample = u16(14);
        format.extraSize = u16(16);
        return format;
    }

    // The formats the decoders and their buffers are built for: mono or
    // stereo, 16-bit samples, a rate from 1 to 192000.
    bool isPlayable() const {
        return (channels == 1 || channels == 2) && bitsPerSample == 16 && samplesPerSecond != 0 &&
               samplesPerSecond <= kMaxRate;
    }
};
