#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Where decoded sound goes: a device that plays signed 16-bit native-endian
// interleaved PCM at one rate and channel count, fed through a queue. The
// decoder throttles itself on the queued amount. Closed by destruction.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens the device for the rate and channel count; false when it cannot.
    virtual bool open(uint32_t rate, uint16_t channels) = 0;
    // Plays what is queued and what comes, at full volume.
    virtual bool start() = 0;
    // Stops at once and drops what is still queued.
    virtual void stop() = 0;
    // Appends the bytes to the queue; false when they were not taken.
    virtual bool enqueue(const uint8_t* bytes, size_t length) = 0;
    // Bytes queued and not yet played.
    virtual size_t queuedBytes() = 0;
};

// Makes an unopened output; may answer null.
typedef std::function<std::unique_ptr<AudioOutput>()> AudioOutputFactory;
