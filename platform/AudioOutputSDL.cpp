/*
 * Plays 16-bit samples by pushing them into SDL's queue, with no callback. A successful open
 * leaves the device paused, so samples may be queued before start sets it running. Without a
 * device, start and enqueue return false, stop does nothing and queuedBytes gives 0.
 */
#include "AudioOutputSDL.h"

#include <limits>

AudioOutputSDL::AudioOutputSDL() = default;

AudioOutputSDL::~AudioOutputSDL() {
    // The device closes before the subsystem reference goes back, and that only if open took one.
    if (m_device != 0) SDL_CloseAudioDevice(m_device);
    if (m_subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool AudioOutputSDL::open(uint32_t rate, uint16_t channels) {
    // A second open is refused while a device exists; after a failed one, open may be tried again.
    if (m_device != 0 || rate == 0 || rate > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        channels == 0 || channels > 8)
        return false;
    // Counted by SDL: start-up has usually done it already.
    if (!m_subsystem) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        m_subsystem = true;
    }
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = static_cast<int>(rate);
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(channels);
    wanted.samples = 1024;
    wanted.callback = nullptr;
    SDL_AudioSpec obtained;
    // SDL converts to what the hardware takes.
    m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    return m_device != 0;
}

bool AudioOutputSDL::start() {
    if (m_device == 0) return false;
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void AudioOutputSDL::stop() {
    if (m_device == 0) return;
    SDL_PauseAudioDevice(m_device, 1);
    SDL_ClearQueuedAudio(m_device);
}

bool AudioOutputSDL::enqueue(const uint8_t* bytes, size_t length) {
    // A length above 32 bits would be cut short by the cast.
    if (m_device == 0 || length > std::numeric_limits<Uint32>::max()) return false;
    return SDL_QueueAudio(m_device, bytes, static_cast<Uint32>(length)) == 0;
}

size_t AudioOutputSDL::queuedBytes() { return m_device != 0 ? SDL_GetQueuedAudioSize(m_device) : 0; }

AudioOutputFactory AudioOutputSDL::factory() {
    return [] { return std::unique_ptr<AudioOutput>(new AudioOutputSDL()); };
}
