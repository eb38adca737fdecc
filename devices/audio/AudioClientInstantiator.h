#pragma once

#include <cstddef>
#include <mutex>

#include "AudioOutput.h"
#include "CS_Class.h"

// The class object of "Veltrane::TQP::Audio2Client", version 4.0.3.0: makes
// the playing component with outputs from the given factory.
class AudioClientInstantiator : public CS_Class {
public:
    explicit AudioClientInstantiator(AudioOutputFactory makeOutput);
    ~AudioClientInstantiator() override;

    // A new AudioClientMac; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the component; true.
    bool release(CS_ComponentNode* component) override;

    // Starts the component server and registers a new class object with
    // outputs from the factory under the class name; false when that failed.
    static bool registerClass(AudioOutputFactory makeOutput);
    // Removes the class and stops the server once. Its class object goes
    // once the last component it made has been released.
    static void unregisterClass();

private:
    // Deletes this class object now, or with its last component.
    void retire();

    const AudioOutputFactory m_makeOutput;
    std::mutex m_mutex;
    size_t m_live = 0;
    bool m_retired = false;
};
