// The sound output component fed arbitrary requests: the first byte picks the
// host's audio class revision (and so the request layout and the decoder),
// then each request is an id byte followed by the body the component reads.
// Wave formats and data reach the Opus or Vorbis decoder and a null output.
// Nothing may crash, read out of bounds or allocate beyond what the input
// can justify.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "ByteArrayInputStream.h"
#include "CS_Channel.h"
#include "CS_ClassVersionMap.h"
#include "CS_InRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "FuzzInputChannel.h"
#include "TestServerServices.h"
#include "VeltraneException.h"
#include "audio/AudioClientMac.h"
#include "audio/AudioOutput.h"

namespace {

// Plays everything at once.
class NullOutput : public AudioOutput {
public:
    bool open(uint32_t, uint16_t) override { return true; }
    bool start() override { return true; }
    void stop() override {}
    bool enqueue(const uint8_t*, size_t) override { return true; }
    size_t queuedBytes() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CS_ProgramMonitor::init(0xFFFF, 0xFFFFFFFF);
    CS_ProgramMonitor::setProcessMonitor(CS_ProgramMonitor::getProcessMonitor().get());
    // The component id range comes from the server's services; kept for the process.
    static zvtest::TestServerServices* services = new zvtest::TestServerServices();
    (void)services;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const int16_t revision = static_cast<int16_t>(data[0] & 7);
    ByteArrayInputStream input(data + 1, static_cast<int32_t>(size - 1));
    CS_RCPtr<zvtest::FuzzInputChannel*> channel(new zvtest::FuzzInputChannel());
    {
        CS_RCPtr<AudioClientMac*> audio(
            new AudioClientMac([] { return std::unique_ptr<AudioOutput>(new NullOutput()); }));
        audio->onCreate(CS_RCPtr<CS_Component*>(), 1, AudioClient::kClassName, AudioClient::kServerClassName,
                        nullptr);
        audio->initialize();
        CS_ClassVersionMap versions;
        versions.set(AudioClient::kServerClassName, CS_Version(4, 0, revision, 0));
        audio->setClassVersionMap(versions);
        channel->initialize(CS_RCPtr<CS_ComponentNode*>(audio.get()), &input);
        for (int request = 0; request < 64 && channel->available() > 0; ++request) {
            try {
                const CS_RequestId id = 1 + channel->readByte() % 4;
                audio->processRequest(id, CS_RCPtr<CS_Channel*>(channel.get()));
            } catch (const veltrane::Exception&) {
                break;
            }
        }
        // Let the decoder take what is pending before the component goes.
        for (int i = 0; i < 2000 && audio->pendingCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        audio->release(CS_Component::kReleaseLocal, 5);
    }
    channel->release();
    if (CS_RCPtr<CS_ProgramMonitor*> monitor = CS_ProgramMonitor::getProcessMonitor())
        monitor->threadDetach();
    return 0;
}
