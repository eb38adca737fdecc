/*
 * Makes, counts and destroys the audio components for the component server, and decides when the
 * class object itself goes. newInstance raises the live count and release lowers it under one
 * mutex, while unregisterClass retires the object. Whichever comes last, retirement or the final
 * release, deletes it, so it has to live on the heap.
 */
#include "AudioClientInstantiator.h"

#include <new>

#include "AudioClientMac.h"
#include "CS_ComponentServer.h"
#include "CS_Version.h"

AudioClientInstantiator::AudioClientInstantiator(AudioOutputFactory makeOutput)
    : CS_Class(CS_Version(4, 0, 3, 0)), m_makeOutput(std::move(makeOutput)) {}

AudioClientInstantiator::~AudioClientInstantiator() = default;

CS_ComponentNode* AudioClientInstantiator::newInstance() {
    try {
        CS_ComponentNode* made = new AudioClientMac(m_makeOutput);
        // Counted only once construction has succeeded; a constructor that throws leaves the count
        // as it was.
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_live;
        return made;
    } catch (...) {
        return nullptr;
    }
}

bool AudioClientInstantiator::release(CS_ComponentNode* component) {
    if (component == nullptr) return true;
    // Done outside the lock, because the component's destructor waits for its decode thread.
    delete component;
    bool last = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_live > 0) --m_live;
        last = m_retired && m_live == 0;
    }
    // Acted on after the guard is gone, since the mutex dies with the object. With two components
    // alive at retirement, the first release leaves 1 and the second reaches 0 and deletes.
    if (last) delete this;
    return true;
}

void AudioClientInstantiator::retire() {
    bool now = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_retired = true;
        now = m_live == 0;
    }
    // With nothing alive, no later release would come to delete the object.
    if (now) delete this;
}

bool AudioClientInstantiator::registerClass(AudioOutputFactory makeOutput) {
    try {
        if (!CS_ComponentServer::startup(0, 0)) return false;
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        CS_Class* classObject = new AudioClientInstantiator(std::move(makeOutput));
        // A class object that a repeated registration replaces stays alive:
        // components made by it still release through it.
        if (!server->registerClass(AudioClient::kClassName, classObject)) {
            delete classObject;
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void AudioClientInstantiator::unregisterClass() {
    try {
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        if (server == nullptr) return;
        CS_Class* classObject = nullptr;
        // A component still alive releases itself through its class object.
        if (server->unregisterClass(AudioClient::kClassName, classObject)) {
            if (auto* own = dynamic_cast<AudioClientInstantiator*>(classObject))
                own->retire();
            else
                delete classObject;
        }
        CS_ComponentServer::shutdown();
    } catch (...) {
    }
}
