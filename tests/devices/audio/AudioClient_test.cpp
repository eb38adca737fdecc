/*
 * Checks the audio client half end to end: a scripted host half sends open, data and close
 * requests through a device pair, and the client plays into a recording output whose bytes and
 * events are then compared with what was sent. Ogg Vorbis input is encoded at run time and, in one
 * test, compared with libvorbis's own decoding. Decoding runs apart from the caller, so the tests
 * wait for bytes or events and use an open request, which has a reply, to know that earlier
 * requests were taken. Frame counts are ranges where resampling holds frames back.
 */
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "CS_Component.h"
#include "CS_Version.h"
#include "DevicePair.h"
#include "FrameworkTestScope.h"
#include "LoopbackFixtures.h"
#include "RecordingAudioOutput.h"
#include "TestAudio2Server.h"
#include "TimeScale.h"
#include "audio/AudioClientInstantiator.h"
#include "audio/AudioClientMac.h"

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;

// 44100 Hz, 2 channels, 16 bits.
const std::vector<uint8_t> kCdFormat = {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10,
                                        0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An Ogg Vorbis stream of a sine tone, encoded at run time.
std::vector<uint8_t> vorbisStream(int channels, long rate, int frames, float amplitude, int serial) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0) return {};
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    std::vector<uint8_t> out;
    ogg_page page;
    auto append = [&] {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    // The three headers must come first and in this order. The flush below forces them out, so
    // that audio begins on a fresh page, as Ogg Vorbis requires.
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    while (ogg_stream_flush(&stream, &page) != 0) append();
    long t = 0;
    // Takes every block the encoder has ready through analysis and rate control to packets, and
    // writes out each page once it is full. Called after each write, it leaves incomplete input in
    // the encoder until more follows.
    auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) != 0) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) append();
            }
        }
    };
    for (int done = 0; done < frames;) {
        // For 22050 frames this makes 21 blocks of 1024 and a last one of 546. t runs on across
        // blocks, so the tone has no jump at their edges.
        const int n = std::min(1024, frames - done);
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        // Channel c gets a tone of 330 + 220 * c Hz: 330 on the left, 550 on the right.
        for (int i = 0; i < n; ++i, ++t)
            for (int c = 0; c < channels; ++c)
                buffer[c][i] =
                    amplitude * static_cast<float>(std::sin(2.0 * M_PI * (330.0 + 220.0 * c) * t / rate));
        vorbis_analysis_wrote(&dsp, n);
        done += n;
        drain();
    }
    // Writing 0 frames marks the end of the stream: the encoder then releases its last blocks and
    // records the true length, so that a decoder gives back exactly the frames put in.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page) != 0) append();
    // Released in the reverse order of setup, because the block refers to the DSP state and that
    // to info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// The stream decoded in one go by libvorbis itself, each float sample s
// written as floor(s * 32767 + 0.5) within -32768..32767.
std::vector<int16_t> referenceDecode(const std::vector<uint8_t>& stream) {
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(stream.size()));
    std::memcpy(buffer, stream.data(), stream.size());
    ogg_sync_wrote(&sync, static_cast<long>(stream.size()));
    ogg_stream_state os;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    std::vector<int16_t> out;
    ogg_page page;
    ogg_packet packet;
    int packets = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (ogg_page_bos(&page)) ogg_stream_init(&os, ogg_page_serialno(&page));
        ogg_stream_pagein(&os, &page);
        while (ogg_stream_packetout(&os, &packet) == 1) {
            // The first three packets are headers. The decoder can only be set up after the third,
            // so none of them goes to synthesis.
            if (packets < 3) {
                vorbis_synthesis_headerin(&info, &comment, &packet);
                if (++packets == 3) {
                    vorbis_synthesis_init(&dsp, &info);
                    vorbis_block_init(&dsp, &block);
                }
                continue;
            }
            if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&dsp, &block);
            float** pcm;
            int frames;
            while ((frames = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                // libvorbis gives one array per channel; the loops interleave them. With s = 0.5
                // the result is floor(16383.5 + 0.5) = 16384, and 1.6 is clipped to 32767.
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < info.channels; ++c)
                        out.push_back(static_cast<int16_t>(
                            std::min(32767.f, std::max(-32768.f, std::floor(pcm[c][f] * 32767.f + .5f)))));
                // Tells the decoder that the frames were used; without it pcmout would offer the
                // same ones again and the loop would not end.
                vorbis_synthesis_read(&dsp, frames);
            }
        }
    }
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    ogg_stream_clear(&os);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&sync);
    return out;
}

std::vector<int16_t> samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// A host of the given audio class revision, its half made through the class
// factories, and the client half playing into a record.
class AudioTest : public ::testing::Test {
protected:
    // The revision becomes the third number of the class version, on which the body of the open
    // request and the decoder depend. An ASSERT here leaves only this function, so a test goes on
    // after a failed start.
    void start(int16_t revision) {
        serverClass.reset(new TestAudio2ServerClass(CS_Version(4, 0, revision, 0)));
        pair.reset(new DevicePair(scope, AudioClient::kClassName, &clientClass, TestAudio2Server::kClassName,
                                  serverClass.get()));
        CS_RCPtr<CS_Component*> clientHalf;
        CS_RCPtr<CS_Component*> hostHalf = pair->create(clientHalf);
        host = CS_RCPtr<TestAudio2Server*>(dynamic_cast<TestAudio2Server*>(hostHalf.get()));
        client = CS_RCPtr<AudioClientMac*>(dynamic_cast<AudioClientMac*>(clientHalf.get()));
        ASSERT_TRUE(host);
        ASSERT_TRUE(client);
    }

    void TearDown() override {
        // Both halves are released before the pair that made them. The time scale is global to the
        // process, so it is put back for later tests.
        host = CS_RCPtr<TestAudio2Server*>();
        client = CS_RCPtr<AudioClientMac*>();
        pair.reset();
        veltrane::TimeScale::set(1.0);
    }

    // Waits until the client has taken every request sent so far.
    void settle() { ASSERT_EQ(host->open(kCdFormat, kWaitMs, 0, 0, 0), 1); }

    // Two bytes a sample: 3528 bytes of stereo are 882 frames.
    size_t frames(int channels) const { return record->byteCount() / (2 * static_cast<size_t>(channels)); }

    FrameworkTestScope scope;
    std::shared_ptr<AudioRecord> record = std::make_shared<AudioRecord>();
    // Members are initialised in the order of declaration, so record must stay above this line,
    // which passes it to the factory.
    AudioClientInstantiator clientClass{RecordingAudioOutput::factory(record)};
    std::unique_ptr<TestAudio2ServerClass> serverClass;
    // Comes after serverClass so that it is destroyed before the class it was given a pointer to.
    std::unique_ptr<DevicePair> pair;
    CS_RCPtr<TestAudio2Server*> host;
    CS_RCPtr<AudioClientMac*> client;
};

// --- the open request
// ---------------------------------------------------------------------------------------

struct OpenCase {
    const char* name;
    int16_t revision;
    std::vector<uint8_t> body;  // exactly as the host sends it
    bool refuseDevice;
    int reply;
    std::vector<std::string> events;
    // The decoder expected after the request: None for a refused format, but still set when only
    // the device fails, as it is chosen first.
    AudioClientMac::Decoder decoder;
    // The two ints that follow the format from revision 3 on, expected even for a refused format;
    // 0 where the revision does not send them.
    int64_t value1;
    int64_t value2;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) { return out << c.name; }

using D = AudioClientMac::Decoder;

std::vector<OpenCase> openCases() {
    // 128 takes two bytes, 0x81 then 0x00: the high bit says that another byte follows, and (1 <<
    // 7) + 0 gives 128. This covers the longer form beside the one-byte 7.
    const std::vector<uint8_t> ints = {0x07, 0x81, 0x00};  // 7 and 128 as compact ints
    return {
        // Revision 0 carries the format alone.
        {"Revision0", 0, kCdFormat, false, 1, {"open 44100 2"}, D::Vorbis, 0, 0},
        // Revisions 1 and 2 put one ignored int first.
        {"Revision1", 1, concat({{0x05}, kCdFormat}), false, 1, {"open 44100 2"}, D::Vorbis, 0, 0},
        {"Revision2", 2, concat({{0x05}, kCdFormat}), false, 1, {"open 44100 2"}, D::Opus, 0, 0},
        // Revision 3 adds two ints after it.
        {"Revision3", 3, concat({{0x05}, kCdFormat, ints}), false, 1, {"open 44100 2"}, D::Opus, 7, 128},
        {"Revision7", 7, concat({{0x05}, kCdFormat, ints}), false, 1, {"open 44100 2"}, D::Opus, 7, 128},
        {"Mono48000",
         3,
         concat({{0x05}, waveFormatBytes(1, 48000), ints}),
         false,
         1,
         {"open 48000 1"},
         D::Opus,
         7,
         128},
        // Formats the decoders are not built for are refused before anything opens.
        {"ThreeChannels",
         3,
         concat({{0x05}, waveFormatBytes(3, 44100), ints}),
         false,
         0,
         {},
         D::None,
         7,
         128},
        {"NoChannels", 3, concat({{0x05}, waveFormatBytes(0, 44100), ints}), false, 0, {}, D::None, 7, 128},
        {"RateZero", 3, concat({{0x05}, waveFormatBytes(2, 0), ints}), false, 0, {}, D::None, 7, 128},
        {"RateAbove192000",
         3,
         concat({{0x05}, waveFormatBytes(2, 192001), ints}),
         false,
         0,
         {},
         D::None,
         7,
         128},
        {"Rate192000",
         3,
         concat({{0x05}, waveFormatBytes(2, 192000), ints}),
         false,
         1,
         {"open 192000 2"},
         D::Opus,
         7,
         128},
        {"Bits24", 3, concat({{0x05}, waveFormatBytes(2, 44100, 24), ints}), false, 0, {}, D::None, 7, 128},
        {"Bits8", 3, concat({{0x05}, waveFormatBytes(2, 44100, 8), ints}), false, 0, {}, D::None, 7, 128},
        // A device that cannot be opened answers 0.
        {"DeviceRefused", 3, concat({{0x05}, kCdFormat, ints}), true, 0, {}, D::Opus, 7, 128},
    };
}

class OpenRequest : public AudioTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenRequest, RepliesWhetherTheOutputIsOpen) {
    const OpenCase& c = GetParam();
    start(c.revision);
    record->setRefuseOpen(c.refuseDevice);
    EXPECT_EQ(host->openRaw(c.body, kWaitMs), c.reply);
    EXPECT_EQ(record->events(), c.events);
    EXPECT_EQ(client->decoder(), c.decoder);
    EXPECT_EQ(client->getOpenValue1(), c.value1);
    EXPECT_EQ(client->getOpenValue2(), c.value2);
    // The request was read to its end: the next one is understood.
    record->setRefuseOpen(false);
    EXPECT_EQ(host->open(kCdFormat, kWaitMs, 9, 1, 2), 1);
}

INSTANTIATE_TEST_SUITE_P(Revisions, OpenRequest, ::testing::ValuesIn(openCases()),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             // gtest accepts only letters, digits and underscores here, and each
                             // name must be unique.
                             return std::string(info.param.name);
                         });

// --- Opus
// ---------------------------------------------------------------------------------------------------

struct OpusCase {
    const char* name;
    uint16_t channels;
    uint32_t rate;
};

std::ostream& operator<<(std::ostream& out, const OpusCase& c) { return out << c.name; }

class OpusPlayback : public AudioTest, public ::testing::WithParamInterface<OpusCase> {};

TEST_P(OpusPlayback, PacketsPlayResampledToTheFormatRate) {
    const OpusCase& c = GetParam();
    start(3);
    ASSERT_EQ(host->open(waveFormatBytes(c.channels, c.rate), kWaitMs), 1);
    const auto packets = opusPackets(c.channels, 10);
    // A packet holds 960 frames at 48000 Hz, or 20 ms; at 44100 Hz that is 882 frames, at 96000 Hz
    // 1920.
    const double perPacket = 960.0 * c.rate / 48000;
    // The resampler keeps about 16 input frames of history back.
    const double slack = 24.0 * std::max(1.0, c.rate / 48000.0);

    host->sendData(packets[0], 5);
    ASSERT_TRUE(record->waitForBytes(1, kWaitMs));
    // The wait above ends with the first piece, so the rest of the packet is polled for. The next
    // line is the upper bound: nothing may play twice.
    EXPECT_TRUE(eventually([&] { return frames(c.channels) + slack >= perPacket; })) << frames(c.channels);
    EXPECT_LE(frames(c.channels), std::ceil(perPacket));

    for (size_t i = 1; i < packets.size(); ++i) host->sendData(packets[i]);
    // Slack is granted once for all ten packets, not per packet, so a resampler restarted at each
    // packet would fall short: at 44100 Hz 8820 frames are expected and 24 may be missing.
    const double expected = perPacket * packets.size();
    EXPECT_TRUE(eventually([&] { return frames(c.channels) + slack >= expected; })) << frames(c.channels);
    EXPECT_LE(frames(c.channels), std::ceil(expected));
    const size_t frameBytes = 2u * c.channels;
    // Each piece must fit one output buffer and hold whole frames, or the channels would shift.
    for (size_t piece : record->pieces()) {
        EXPECT_LE(piece, AudioClientMac::kBufferBytes);
        EXPECT_EQ(piece % frameBytes, 0u);
    }
    const std::vector<std::string> events = record->events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "open " + std::to_string(c.rate) + " " + std::to_string(c.channels));
    EXPECT_EQ(events[1], "start");
    // One start for ten packets: data arriving in a row must not restart the output.
    EXPECT_EQ(std::count(events.begin(), events.end(), "start"), 1);
    // A tone came out, not silence.
    const std::vector<int16_t> pcm = samples(record->bytes());
    EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 8000);
}

INSTANTIATE_TEST_SUITE_P(Formats, OpusPlayback,
                         ::testing::Values(OpusCase{"Stereo44100", 2, 44100}, OpusCase{"Mono48000", 1, 48000},
                                           OpusCase{"Mono44100", 1, 44100}, OpusCase{"Stereo22050", 2, 22050},
                                           OpusCase{"Stereo96000", 2, 96000}),
                         [](const ::testing::TestParamInfo<OpusCase>& info) {
                             return std::string(info.param.name);
                         });

// Four unusable packets come before a good one. Only the good one may play: at most 882 frames,
// which is 20 ms at 44100 Hz, and more than 850 because the resampler holds a few back.
TEST_F(AudioTest, DataThatCannotPlayIsDroppedAndTheNextPacketPlays) {
    start(3);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    // A 40 ms packet does not fit the 20 ms decoding buffer.
    host->sendData(opusPackets(2, 1, 1920)[0]);
    // Bytes that are no Opus packet.
    host->sendData(std::vector<uint8_t>(3, 0xFF));
    // A packet above 64 KiB is read past without being kept.
    host->sendData(std::vector<uint8_t>(70000, 0x11), 4);
    // An empty one carries nothing.
    host->sendData({});
    host->sendData(opusPackets(2, 1)[0]);
    ASSERT_TRUE(record->waitForBytes(1, kWaitMs));
    settle();
    EXPECT_LE(frames(2), 882u);
    EXPECT_GT(frames(2), 850u);
}

// The first packet arrives between close and open and must vanish. If it played too, there would
// be about 1920 frames instead of at most 960.
TEST_F(AudioTest, DataAfterCloseIsDroppedUntilTheNextOpen) {
    start(3);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    host->close();
    const auto packets = opusPackets(2, 2);
    host->sendData(packets[0]);
    // Close has no reply: the next reply is the open's own.
    ASSERT_EQ(host->open(waveFormatBytes(2, 48000), kWaitMs), 1);
    host->sendData(packets[1]);
    ASSERT_TRUE(record->waitForBytes(1, kWaitMs));
    settle();
    EXPECT_EQ(record->events().front(), "open 44100 2");
    EXPECT_EQ(record->events()[1], "close");
    EXPECT_EQ(record->events()[2], "open 48000 2");
    // Only the second packet played, at 48000 Hz.
    EXPECT_LE(frames(2), 960u);
    EXPECT_GT(frames(2), 900u);
}

TEST_F(AudioTest, AnIdleWaitStopsTheOutputAndTheNextDataRestartsIt) {
    // Set before start() so that the client's first wait is already scaled; the 80 ms sleep below
    // is real time, four times the limit.
    veltrane::TimeScale::set(0.02);  // 20 ms of waiting counts as idle
    start(3);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    const auto packets = opusPackets(2, 2);
    host->sendData(packets[0]);
    ASSERT_TRUE(record->waitForBytes(1, kWaitMs));
    const size_t first = record->byteCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    host->sendData(packets[1]);
    ASSERT_TRUE(record->waitForBytes(first + 1, kWaitMs));
    std::vector<std::string> events = record->events();
    // Enqueue events are removed since only the order of opening, starting and stopping matters;
    // open appears once, so the device stays open while idle.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("enqueue", 0) == 0; }),
                 events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"open 44100 2", "start", "stop", "start"}));
}

TEST_F(AudioTest, PendingDataIsBoundedAndCloseDoesNotWaitForAThrottledDecoder) {
    start(3);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    // The output reports all buffers queued: the decoder waits after its first piece.
    record->setQueued(AudioClientMac::kBufferBytes * AudioClientMac::kBufferCount);
    const auto packets = opusPackets(2, 1);
    host->sendData(packets[0]);
    ASSERT_TRUE(record->waitForBytes(1, kWaitMs));
    for (size_t i = 0; i < AudioClientMac::kMaxPendingItems + 100; ++i) host->sendData(packets[0]);
    settle();
    EXPECT_LE(client->pendingCount(), AudioClientMac::kMaxPendingItems);
    // One less than the maximum is allowed, since the decoder may have taken an item out to work
    // on.
    EXPECT_GE(client->pendingCount(), AudioClientMac::kMaxPendingItems - 1);
    const std::wstring line = L"the oldest pending audio data is dropped";
    const std::wstring log = scope.log();
    // The message must appear but only once, although about a hundred packets are dropped; find
    // and rfind meet at the same place only for a single hit.
    EXPECT_NE(log.find(line), std::wstring::npos);
    EXPECT_EQ(log.find(line), log.rfind(line));  // once

    // Close takes the device away while the decoder waits for room on it.
    host->close();
    ASSERT_TRUE(record->waitForEvent("close", kWaitMs));
    // Longer than the decoder's 10 ms wait for room: it wakes to the closed device
    // before the next open comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    record->setQueued(0);
    // The byte count restarts at 0, so the final check counts only the new device: 882 * 4 * 100 =
    // 352800 bytes are a hundred packets.
    record->clear();
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    // The pending packets play on the new device.
    EXPECT_TRUE(record->waitForBytes(882 * 4 * 100, kWaitMs));
}

// --- Vorbis
// ---------------------------------------------------------------------------------------------------

void sendInChunks(TestAudio2Server& host, const std::vector<uint8_t>& stream, size_t chunk) {
    // The chunks ignore page and packet borders, so the client has to join them itself; the last
    // one may be shorter.
    for (size_t at = 0; at < stream.size(); at += chunk)
        host.sendData(
            std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk)));
}

TEST_F(AudioTest, StereoVorbisPlaysInPiecesOfAtMost1024FramesClipped) {
    start(1);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    EXPECT_EQ(client->decoder(), D::Vorbis);
    const int encoded = 44100 / 2;
    // Louder than full scale, so that decoded samples pass 1.0.
    const std::vector<uint8_t> stream = vorbisStream(2, 44100, encoded, 1.6f, 11);
    sendInChunks(*host.get(), stream, 700);
    EXPECT_TRUE(eventually([&] { return frames(2) >= static_cast<size_t>(encoded); })) << frames(2);
    settle();
    EXPECT_EQ(frames(2), static_cast<size_t>(encoded));
    const std::vector<size_t> pieces = record->pieces();
    // 4096 bytes are 1024 stereo frames of 4 bytes, and at least one piece must be that full.
    EXPECT_EQ(*std::max_element(pieces.begin(), pieces.end()), 4096u);
    for (size_t piece : pieces) EXPECT_EQ(piece % 4, 0u);
    const std::vector<int16_t> pcm = samples(record->bytes());
    // Both limits must be reached. Without clipping, 1.6 * 32767 = 52427 would wrap to -13109 in
    // 16 bits.
    EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), 32767);
    EXPECT_EQ(*std::min_element(pcm.begin(), pcm.end()), -32768);
    // Every sample as libvorbis decodes it, rounded and clipped.
    EXPECT_TRUE(pcm == referenceDecode(stream));
}

// Three streams with their own serial numbers follow each other without a new open; the middle one
// is damaged.
TEST_F(AudioTest, EveryVorbisStreamPlaysAfterTheEndOrFailureOfTheOneBefore) {
    start(0);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    const int encoded = 8192;
    sendInChunks(*host.get(), vorbisStream(2, 44100, encoded, 0.5f, 21), 1000);
    EXPECT_TRUE(eventually([&] { return frames(2) >= static_cast<size_t>(encoded); }));
    // A stream whose setup header is broken plays nothing and ends nothing.
    std::vector<uint8_t> broken = vorbisStream(2, 44100, encoded, 0.5f, 22);
    // XOR with a value other than 0 changes every byte it touches; the second bound keeps the loop
    // inside a shorter stream.
    for (size_t i = 200; i < 400 && i < broken.size(); ++i) broken[i] ^= 0x5A;
    sendInChunks(*host.get(), broken, 1000);
    sendInChunks(*host.get(), vorbisStream(2, 44100, encoded, 0.5f, 23), 333);
    EXPECT_TRUE(eventually([&] { return frames(2) >= 2u * encoded; })) << frames(2);
    settle();
    // Two good streams give 16384 frames, and 2048 more are allowed; 8192 from the damaged one
    // would pass the limit.
    EXPECT_LE(frames(2), 2u * encoded + 2048);
}

TEST_F(AudioTest, AVorbisStreamOfOtherChannelsAndRateIsConverted) {
    start(1);
    ASSERT_EQ(host->open(kCdFormat, kWaitMs), 1);
    const int encoded = 11025;  // half a second of mono at 22050 Hz
    sendInChunks(*host.get(), vorbisStream(1, 22050, encoded, 0.5f, 31), 900);
    // Doubling the rate makes 11025 mono frames into 22050 stereo ones; up to 64 may still be held
    // back.
    EXPECT_TRUE(eventually([&] { return frames(2) + 64 >= 2u * encoded; })) << frames(2);
    settle();
    EXPECT_LE(frames(2), 2u * encoded + 2);
    for (size_t piece : record->pieces()) EXPECT_LE(piece, 4096u);
}

}  // namespace
