#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvtest {

// Opus packets of a sine tone, encoded at run time at 48000 Hz: count packets
// of frameSamples samples per channel each (960 is 20 ms).
std::vector<std::vector<uint8_t>> opusPackets(int channels, int count, int frameSamples = 960,
                                              double amplitude = 0.5);

// The 18 wave-format bytes (little-endian WAVEFORMATEX) for PCM.
std::vector<uint8_t> waveFormatBytes(uint16_t channels, uint32_t rate, uint16_t bits = 16);

// Frames of interleaved 16-bit samples whose channels are not all zero (a
// device that ran dry in between played silence, which does not count).
size_t audibleFrames(const uint8_t* pcm, size_t bytes, int channels);

}  // namespace zvtest
