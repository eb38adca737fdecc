/*
 * Runs the Linux clipboard client against an Xvfb server, with xclip as the other desktop program
 * and HostSide as the host. Local copies are noticed by the client's poll and arrive in HostSide
 * as announced format lists; host announcements go in through setSupportedFormats, and the client
 * fetches the bytes with HostSide's getData and offers them on the X clipboard. HostSide is
 * touched by both the test thread and the poll, hence its mutex, and the client has to be gone
 * before it is.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DesktopPasteboardLinux.h"
#include "LoopbackFixtures.h"
#include "PngImageCodec.h"
#include "TestHostTree.h"
#include "XvfbDisplay.h"
#include "clipboard/ActiveClipboard.h"
#include "clipboard/ClipboardClientLinux.h"
#include "clipboard/ClipboardTransferBuffer.h"

using namespace zvtest;

namespace {

// The component's side: notes announcements and answers fetches from a table.
class HostSide : public IGenericClipboard {
public:
    void setSupportedFormats(const uint32_t* formats, const wchar_t* const*, int32_t count) override {
        std::lock_guard<std::mutex> guard(mutex);
        // Empty announcements are dropped, so count() counts just those that name at least one
        // format.
        if (formats != nullptr && count > 0) announced.emplace_back(formats, formats + count);
    }
    bool getData(uint32_t format, const wchar_t*, std::vector<uint8_t>* data) override {
        std::lock_guard<std::mutex> guard(mutex);
        auto it = hostData.find(format);
        // A format missing from the table is refused, which the client sees as a failed fetch.
        if (it == hostData.end()) return false;
        *data = it->second;
        return true;
    }
    void start(IGenericClipboard*, uint8_t) override {}
    void initServer() override {}
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void setClipboardOwner(uint8_t) override {}
    void stop() override {}
    bool requestData(uint32_t, const wchar_t*, int32_t*) override { return false; }
    int32_t readData(int32_t, uint8_t*, int32_t) override { return 0; }
    void sendSupportedFormatsToClient() override {}
    void setClipboardFormatData(uint32_t, const uint8_t*, int32_t) override {}

    size_t count() {
        std::lock_guard<std::mutex> guard(mutex);
        return announced.size();
    }

    std::mutex mutex;
    std::vector<std::vector<uint32_t>> announced;
    std::map<uint32_t, std::vector<uint8_t>> hostData;
};

// Text stays in memory here: SDL's clipboard needs the program's main loop.
DesktopPasteboardLinux::TextAccess memoryText(std::shared_ptr<std::optional<std::string>> text) {
    // Both callbacks share ownership of the string, so it lives as long as the pasteboard keeps
    // them. It starts as nullopt, meaning no text.
    DesktopPasteboardLinux::TextAccess access;
    access.read = [text] { return *text; };
    access.write = [text](const std::string& s) {
        *text = s;
        return true;
    };
    return access;
}

class ClipboardDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.start()) GTEST_SKIP() << x.error();
        pasteboard = std::make_shared<DesktopPasteboardLinux>(memoryText(text));
        ASSERT_TRUE(pasteboard->open(x.name().c_str()));
        client.reset(new ClipboardClientLinux(pasteboard, 20));
        client->start(&host, 0);
        // A copy made before the poll runs might not count as a change, so the tests start once it
        // does.
        ASSERT_TRUE(eventually([&] { return client->isPolling(); }));
    }
    void TearDown() override {
        // Also runs after a skip, when client is still null. The client goes first because it was
        // given a pointer to host.
        client.reset();
        clearActiveClipboardIf(&host);
        ClipboardTransferBuffer::freeBuffer();
    }

    XvfbDisplay x;
    HostSide host;
    std::shared_ptr<std::optional<std::string>> text = std::make_shared<std::optional<std::string>>();
    std::shared_ptr<DesktopPasteboardLinux> pasteboard;
    std::unique_ptr<ClipboardClientLinux> client;
};

ClipboardPixels sample() {
    ClipboardPixels px;
    px.width = 2;
    px.height = 1;
    // Two opaque pixels, red and blue, as R, G, B, A; swapped channels or order would show.
    px.rgbx = hexBytes("FF 00 00 FF  00 00 FF FF");
    return px;
}

TEST_F(ClipboardDesktop, AnImageSetWithXclipReachesTheHostAsARecord) {
    char path[] = "/tmp/zv-clip-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> file = PngImageCodec::encode(sample());
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fd);
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", path, nullptr};
    EXPECT_EQ(x.run(argv), 0);
    unlink(path);
    ASSERT_TRUE(eventually([&] { return host.count() > 0; }));
    EXPECT_EQ(host.announced[0], std::vector<uint32_t>{8});
    std::vector<uint8_t> record = client->convertClipboardDataForHost(8);
    // 80 header bytes plus 2 * 1 pixels of 4 bytes give 88.
    ASSERT_EQ(record.size(), 88u);
    EXPECT_EQ(record[0], 80);
    // Red, then blue, as B, G, R, 0.
    EXPECT_EQ(toHex(std::vector<uint8_t>(record.begin() + 80, record.end())), "00 00 FF 00 FF 00 00 00");
}

TEST_F(ClipboardDesktop, AHostImageCanBeReadAsPngAndIsNotAnnouncedBack) {
    std::vector<uint8_t> record(80, 0);
    record[0] = 80;
    // Offsets 8 and 16 carry the 2 by 1 size of sample(); the 8 pixel bytes appended below are B,
    // G, R, 0, so 00 00 FF 00 has to come back as FF 00 00 FF, with full alpha.
    record[8] = 2;
    record[16] = 1;
    record[24] = 1;
    record[26] = 32;
    std::vector<uint8_t> px = hexBytes("00 00 FF 00  FF 00 00 00");
    record.insert(record.end(), px.begin(), px.end());
    {
        std::lock_guard<std::mutex> guard(host.mutex);
        host.hostData[8] = record;
    }
    const uint32_t format = 8;
    client->setSupportedFormats(&format, nullptr, 1);
    std::string out;
    // The image is fetched and offered by the poll, so the read is retried until xclip gets bytes.
    ASSERT_TRUE(eventually([&] {
        out.clear();
        const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-o", nullptr};
        return x.run(argv, &out) == 0 && !out.empty();
    }));
    std::optional<ClipboardPixels> back =
        PngImageCodec::decode(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgbx, sample().rgbx);
    // The client's own write is no local change: the poll, which made it, announces nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(host.count(), 0u);
}

TEST_F(ClipboardDesktop, TheHostTakingTheClipboardEndsWhatAnotherClientOffered) {
    const char* set[] = {"sh", "-c", "printf hello | xclip -selection clipboard -i", nullptr};
    EXPECT_EQ(x.run(set), 0);
    const char* get[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
    std::string out;
    ASSERT_TRUE(eventually([&] {
        out.clear();
        return x.run(get, &out) == 0 && out == "hello";
    }));
    // A format the client does not take: the clipboard is cleared and stays empty.
    const uint32_t registered = 0xC123;
    client->setSupportedFormats(&registered, nullptr, 1);
    out.clear();
    // Read once with no retry: the clearing has to be done when setSupportedFormats returns.
    EXPECT_EQ(x.run(get, &out), 0);
    EXPECT_EQ(out, "");
}

}  // namespace
