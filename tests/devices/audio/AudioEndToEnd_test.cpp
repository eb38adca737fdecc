#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Audio2ClientRegistration.h"
#include "AudioFixtures.h"
#include "AudioOutputSDL.h"
#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "ConnectionTestScope.h"
#include "DeviceLoopback.h"
#include "LoopbackFixtures.h"
#include "TestAudio2Server.h"
#include "audio/AudioClient.h"
#include "audio/AudioClientMac.h"

using namespace zvtest;

// SDL keeps per-thread data of its own for threads it did not start (here the
// connection's reader, which opens the device) and never frees it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2"; }

namespace {

constexpr uint32_t kWaitMs = 10000;

// Counts the audible frames of the growing file, reading only what is new.
class Capture {
public:
    explicit Capture(const std::string& path) : m_path(path) {}
    size_t audible() {
        std::ifstream in(m_path, std::ios::binary | std::ios::ate);
        if (!in) return m_audible;
        const size_t size = static_cast<size_t>(in.tellg()) / 4 * 4;
        if (size > m_offset) {
            std::vector<uint8_t> bytes(size - m_offset);
            in.seekg(static_cast<std::streamoff>(m_offset));
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const size_t got = static_cast<size_t>(in.gcount()) / 4 * 4;
            m_audible += audibleFrames(bytes.data(), got, 2);
            m_offset += got;
        }
        return m_audible;
    }

private:
    std::string m_path;
    size_t m_offset = 0;
    size_t m_audible = 0;
};

// SDL's disk driver writes what the device plays (silence included) into a
// file of the test's own, a few times faster than real time.
class DiskAudio : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/zv-diskaudio-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir = folder;
        file = dir + "/played.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "4", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }

    std::string dir;
    std::string file;
};

TEST_F(DiskAudio, TheOutputQueuesWhilePausedAndStopDropsTheQueue) {
    AudioOutputSDL output;
    ASSERT_TRUE(output.open(44100, 2));
    EXPECT_FALSE(output.open(44100, 2));  // one device per output
    const std::vector<uint8_t> pcm(8192, 0x21);
    ASSERT_TRUE(output.enqueue(pcm.data(), pcm.size()));
    EXPECT_EQ(output.queuedBytes(), 8192u);
    output.stop();
    EXPECT_EQ(output.queuedBytes(), 0u);
    ASSERT_TRUE(output.enqueue(pcm.data(), pcm.size()));
    ASSERT_TRUE(output.start());
    EXPECT_TRUE(eventually([&] { return output.queuedBytes() == 0; }));
    Capture capture(file);
    EXPECT_TRUE(eventually([&] { return capture.audible() >= 2048; }));
}

TEST_F(DiskAudio, OpusPacketsFromTheHostPlayThroughTheDevice) {
    // Real time: the decoder's idle stop must not cut in between packets.
    ConnectionTestScope scope(1.0);
    ASSERT_TRUE(registerAudio2ClientClass());
    TestAudio2ServerClass serverClass(CS_Version(4, 0, 3, 0));
    ASSERT_TRUE(CS_ComponentServer::getInstance()->registerClass(TestAudio2Server::kClassName, &serverClass));
    {
        DeviceLoopback loopback;
        ASSERT_TRUE(loopback.connect());
        CS_RCPtr<CS_Component*> clientHalf;
        CS_RCPtr<TestAudio2Server*> host(dynamic_cast<TestAudio2Server*>(
            loopback.create(TestAudio2Server::kClassName, AudioClient::kClassName, clientHalf).get()));
        ASSERT_TRUE(host);
        ASSERT_NE(dynamic_cast<AudioClientMac*>(clientHalf.get()), nullptr);
        ASSERT_EQ(host->open(waveFormatBytes(2, 44100), kWaitMs, 0, 1, 2), 1);

        const auto packets = opusPackets(2, 25, 960, 0.6);
        for (const auto& packet : packets) host->sendData(packet, 1);
        const size_t expected = 882 * packets.size();
        Capture capture(file);
        EXPECT_TRUE(eventually([&] { return capture.audible() + 400 >= expected; })) << capture.audible();
        // Nothing beyond the packets' own frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(capture.audible(), expected);
        host->close();
    }
    CS_Class* removed = nullptr;
    CS_ComponentServer::getInstance()->unregisterClass(TestAudio2Server::kClassName, removed);
    unregisterAudio2ClientClass();
}

}  // namespace
