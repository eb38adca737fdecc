#pragma once

#include <SDL.h>

#include "audio/AudioOutput.h"

// The sound output on an SDL audio device fed through SDL's own queue:
// signed 16-bit native-endian samples at the format's rate and channels.
class AudioOutputSDL : public AudioOutput {
public:
    AudioOutputSDL();
    // Closes the device.
    ~AudioOutputSDL() override;

    bool open(uint32_t rate, uint16_t channels) override;
    // SDL applies no volume of its own: the samples play at full scale.
    bool start() override;
    void stop() override;
    bool enqueue(const uint8_t* bytes, size_t length) override;
    size_t queuedBytes() override;

    // A factory of unopened SDL outputs.
    static AudioOutputFactory factory();

private:
    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
};
