/*
 * Connects SDL playback to AudioClientInstantiator by handing it a factory, not a finished output.
 */
#include "Audio2ClientRegistration.h"

#include "AudioOutputSDL.h"
#include "audio/AudioClientInstantiator.h"

bool registerAudio2ClientClass() { return AudioClientInstantiator::registerClass(AudioOutputSDL::factory()); }

void unregisterAudio2ClientClass() { AudioClientInstantiator::unregisterClass(); }
