/*
 * Runs the Linux clipboard client between a fake pasteboard and a fake host while its poll works
 * in the background. A local copy is found by the poll and announced to the host, and requestData
 * then leaves the bytes in the shared ClipboardTransferBuffer. In the other direction the client
 * clears the pasteboard when the host announces formats, and the poll fetches the data with
 * getData and writes it. BackEnd owns one such set and resets the process-wide buffer and active
 * clipboard around it. Tests wait with eventually for what should happen, and with letPoll before
 * they check that something did not.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakePasteboard.h"
#include "LoopbackFixtures.h"
#include "TestHostTree.h"
#include "clipboard/ActiveClipboard.h"
#include "clipboard/ClipboardClientLinux.h"
#include "clipboard/ClipboardConversions.h"
#include "clipboard/ClipboardTransferBuffer.h"

using namespace zvtest;

namespace {

// The component's side as the back end sees it: notes announcements and
// fetches, answers fetches from a table, and can hold an announcement back.
class FakeHost : public IGenericClipboard {
public:
    void setSupportedFormats(const uint32_t* formats, const wchar_t* const*, int32_t count) override {
        // Null formats or a count of zero or less give an empty list, which is still noted and
        // counted by emptyAnnouncements().
        std::vector<uint32_t> list(formats, formats + (formats != nullptr && count > 0 ? count : 0));
        std::unique_lock<std::mutex> lock(m_mutex);
        m_announced.push_back(list);
        // Empty announcements are never held, so a start gets through even while hold is on.
        if (holdAnnouncements && !list.empty()) {
            m_held = true;
            m_cv.notify_all();
            // The wait releases m_mutex, so held(), announced() and getData() still work from
            // other threads while the announcing one is stuck here.
            m_cv.wait(lock, [this] { return !holdAnnouncements; });
            m_held = false;
        }
    }
    bool getData(uint32_t format, const wchar_t*, std::vector<uint8_t>* data) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Noted before the lookup, so a fetch that fails counts too; the FetchFails case relies on
        // it.
        m_fetched.push_back(format);
        auto it = hostData.find(format);
        if (it == hostData.end()) return false;
        *data = it->second;
        return true;
    }
    void start(IGenericClipboard*, uint8_t) override {}
    // Of the calls from here on, only this one leaves a trace; the others satisfy the interface
    // and do nothing.
    void initServer() override { ++initServers; }
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void setClipboardOwner(uint8_t) override {}
    void stop() override {}
    bool requestData(uint32_t, const wchar_t*, int32_t*) override { return false; }
    int32_t readData(int32_t, uint8_t*, int32_t) override { return 0; }
    void sendSupportedFormatsToClient() override {}
    void setClipboardFormatData(uint32_t, const uint8_t*, int32_t) override {}

    // Announcements with formats (the start's empty one left out).
    std::vector<std::vector<uint32_t>> announced() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::vector<uint32_t>> out;
        for (const auto& a : m_announced)
            if (!a.empty()) out.push_back(a);
        return out;
    }
    // Tells a start that initialises from one made while the client is running: only the first
    // kind adds an empty announcement.
    size_t emptyAnnouncements() {
        std::lock_guard<std::mutex> guard(m_mutex);
        size_t n = 0;
        for (const auto& a : m_announced) n += a.empty() ? 1 : 0;
        return n;
    }
    std::vector<uint32_t> fetched() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_fetched;
    }
    bool held() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_held;
    }
    // Turning it off also wakes an announcement that is already waiting, as the wait checks the
    // flag again under the same mutex.
    void hold(bool on) {
        std::lock_guard<std::mutex> guard(m_mutex);
        holdAnnouncements = on;
        m_cv.notify_all();
    }

    // Read under the mutex but filled without it, so a test sets it before it starts the client.
    std::map<uint32_t, std::vector<uint8_t>> hostData;
    // Atomic because the tests read it directly, without the mutex.
    std::atomic<int> initServers{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool holdAnnouncements = false;
    bool m_held = false;
    std::vector<std::vector<uint32_t>> m_announced;
    std::vector<uint32_t> m_fetched;
};

// The client is the last member and is destroyed first, while the host and pasteboard it uses
// still exist.
struct BackEnd {
    BackEnd() : pasteboard(std::make_shared<FakePasteboard>()), client(pasteboard, 5) {
        // The buffer is static, so bytes from an earlier test could otherwise be taken for this
        // one's.
        ClipboardTransferBuffer::freeBuffer();
    }
    ~BackEnd() {
        // Comes before stop: a test that ends early may leave an announcement held, and the thread
        // making it would still be waiting in the host.
        host.hold(false);
        client.stop();
        // Only an entry that still names this host is cleared, so no pointer to it remains once it
        // is destroyed.
        clearActiveClipboardIf(&host);
        ClipboardTransferBuffer::freeBuffer();
    }
    void start() {
        client.start(&host, 0);
        ASSERT_TRUE(eventually([&] { return client.isPolling(); }));
    }
    // Waits until the poll has looked at the clipboard a few more times.
    void letPoll() {
        const int seen = pasteboard->polls();
        // One further look could belong to a pass begun before the test's last change; three make
        // sure that a whole pass came after it.
        ASSERT_TRUE(eventually([&] { return pasteboard->polls() >= seen + 3; }));
    }
    // Copies the entire shared buffer, so it shows what the latest successful requestData put
    // there.
    std::vector<uint8_t> transferBuffer() {
        std::vector<uint8_t> out(static_cast<size_t>(ClipboardTransferBuffer::bufferLength()));
        ClipboardTransferBuffer::copyPiece(0, static_cast<int32_t>(out.size()), out.data());
        return out;
    }

    FakeHost host;
    std::shared_ptr<FakePasteboard> pasteboard;
    ClipboardClientLinux client;
};

typedef std::vector<std::vector<uint32_t>> Announcements;

TEST(ClipboardBackEnd, StartMakesTheHostSideActiveAndAnnouncesNothing) {
    BackEnd b;
    b.start();
    EXPECT_EQ(b.host.initServers.load(), 1);
    EXPECT_EQ(getActiveClipboard(), &b.host);
    EXPECT_EQ(b.host.emptyAnnouncements(), 1u);
    // Passes of the poll over an untouched pasteboard must not produce an announcement.
    b.letPoll();
    EXPECT_TRUE(b.host.announced().empty());
}

TEST(ClipboardBackEnd, AnnouncesLocalTextOnceAndServesItWithCarriageReturns) {
    BackEnd b;
    b.start();
    b.pasteboard->copyString("a\nb");
    ASSERT_TRUE(eventually([&] { return !b.host.announced().empty(); }));
    EXPECT_EQ(b.host.announced(), (Announcements{{13}}));
    int32_t length = 0;
    ASSERT_TRUE(b.client.requestData(13, nullptr, &length));
    // The line feed becomes a carriage return and a line feed, and a zero ends the text: a, CR,
    // LF, b, 0 are 5 units of 2 bytes, so 10.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(toHex(b.transferBuffer()), "61 00 0D 00 0A 00 62 00 00 00");
    // Format 1 was not announced: no data for it.
    EXPECT_FALSE(b.client.requestData(1, nullptr, &length));
    // The same text copied again changes the count, not the text.
    b.pasteboard->copyString("a\nb");
    // Nothing will happen that could be waited for, so the poll gets time to make a second
    // announcement before the list is compared.
    b.letPoll();
    EXPECT_EQ(b.host.announced(), (Announcements{{13}}));
    b.pasteboard->copyString("c");
    ASSERT_TRUE(eventually([&] { return b.host.announced().size() == 2; }));
    // Ownership announces the last kind again.
    b.client.setClipboardOwner(0);
    // Giving up ownership adds nothing to the list. Taking it adds one entry, checked without
    // waiting because it is made within the call.
    EXPECT_EQ(b.host.announced().size(), 2u);
    b.client.setClipboardOwner(1);
    EXPECT_EQ(b.host.announced(), (Announcements{{13}, {13}, {13}}));
}

TEST(ClipboardBackEnd, AnnouncesALocalImageAsTheRecordTheHostReads) {
    BackEnd b;
    b.start();
    ClipboardPixels px;
    px.width = 1;
    px.height = 1;
    px.rgbx = hexBytes("11 22 33 FF");
    b.pasteboard->copyImage(px);
    ASSERT_TRUE(eventually([&] { return !b.host.announced().empty(); }));
    EXPECT_EQ(b.host.announced(), (Announcements{{8}}));
    int32_t length = 0;
    ASSERT_TRUE(b.client.requestData(8, nullptr, &length));
    // 80 bytes come before the pixels and the single pixel takes 4, which gives 84.
    EXPECT_EQ(length, 84);
    std::vector<uint8_t> r = b.transferBuffer();
    ASSERT_EQ(r.size(), 84u);
    EXPECT_EQ(
        toHex(std::vector<uint8_t>(r.begin(), r.begin() + 48)),
        "50 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 20 00 00 00 00 00 "
        "00 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00");
    // The first and third colour bytes change places and the fourth becomes zero: 11 22 33 FF
    // turns into 33 22 11 00.
    EXPECT_EQ(toHex(std::vector<uint8_t>(r.begin() + 80, r.end())), "33 22 11 00");
}

// Builds the host's format 1 text: the bytes as they are, one per character, and a single zero at
// the end.
std::vector<uint8_t> withZero(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

struct WriteCase {
    const char* name;
    // The order counts, as the last format the client knows decides what is fetched first.
    std::vector<uint32_t> formats;
    std::map<uint32_t, std::vector<uint8_t>> hostData;
    // Empty means that no text is left: the earlier "old" was cleared and nothing replaced it.
    std::optional<std::string> text;
    bool image;
    // The fetches in order, failed ones included. They show the path taken: {1, 13} means format 1
    // was tried and then given up for 13.
    std::vector<uint32_t> fetched;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

class HostWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HostWrite, PutsTheHostsDataOnTheClipboard) {
    const WriteCase& c = GetParam();
    BackEnd b;
    b.host.hostData = c.hostData;
    b.start();
    // Gives the clear something to remove, and the one announcement that the last check counts.
    b.pasteboard->copyString("old");
    ASSERT_TRUE(eventually([&] { return !b.host.announced().empty(); }));
    b.client.setSupportedFormats(c.formats.data(), nullptr, static_cast<int32_t>(c.formats.size()));
    // Cleared at once, written by the poll.
    EXPECT_EQ(b.pasteboard->clears(), 1);
    if (!c.fetched.empty()) {
        // An empty list gives nothing to wait for, so RegisteredOnly relies on letPoll alone to
        // show that no fetch follows.
        ASSERT_TRUE(eventually([&] { return b.host.fetched().size() == c.fetched.size(); }));
    }
    // A fetch is counted before its data is written, so the poll needs further passes before the
    // pasteboard is checked.
    b.letPoll();
    EXPECT_EQ(b.host.fetched(), c.fetched);
    EXPECT_EQ(b.pasteboard->string(), c.text);
    EXPECT_EQ(b.pasteboard->image().has_value(), c.image);
    if (c.image) {
        // The reverse of the local image's conversion: 10 20 30 00 from the record becomes 30 20
        // 10 with FF as the fourth byte.
        EXPECT_EQ(toHex(b.pasteboard->image()->rgbx), "30 20 10 FF");
    }
    // What the host wrote is not announced back to it.
    EXPECT_EQ(b.host.announced().size(), 1u);
}

std::vector<uint8_t> units(const std::string& utf8) { return utf8ToUnicodeUnits(utf8); }

// A record of one pixel: 80 bytes and then the pixel's 4. Byte 40, which is 4 in the record the
// client makes itself, stays zero here, and the image is still accepted.
std::vector<uint8_t> imageRecord() {
    std::vector<uint8_t> r(80, 0);
    r[0] = 80;
    r[8] = 1;
    r[16] = 1;
    r[24] = 1;
    r[26] = 32;
    std::vector<uint8_t> px = hexBytes("10 20 30 00");
    r.insert(r.end(), px.begin(), px.end());
    return r;
}

// Line ends arrive as CR LF or as a lone CR and are written as a single line feed in either case.
// In UnicodeAndOtherText the byte E9 in format 1 is beyond ASCII and sends the client on to format
// 13; OnlyOtherText has no such second source and leaves the clipboard empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostWrite,
    ::testing::Values(
        // The last known format wins: ASCII text takes format 1 only.
        WriteCase{"UnicodeAndAsciiText",
                  {13, 1},
                  {{1, withZero("x\r\ny")}, {13, units("x\r\ny")}},
                  "x\ny",
                  false,
                  {1}},
        // Text beyond ASCII comes from the Unicode text instead.
        WriteCase{"UnicodeAndOtherText",
                  {13, 1},
                  {{1, withZero("caf\xE9")}, {13, units("caf\xC3\xA9\r\n")}},
                  "caf\xC3\xA9\n",
                  false,
                  {1, 13}},
        // Without Unicode text, text beyond ASCII is not written.
        WriteCase{"OnlyOtherText", {1}, {{1, withZero("caf\xE9")}}, std::nullopt, false, {1}},
        WriteCase{"UnicodeLoneCr", {13}, {{13, units("x\ry")}}, "x\ny", false, {13}},
        WriteCase{"Image", {8}, {{8, imageRecord()}}, std::nullopt, true, {8}},
        // A record that does not hold its rows writes nothing.
        WriteCase{"BrokenImage", {8}, {{8, std::vector<uint8_t>(80, 0)}}, std::nullopt, false, {8}},
        // Registered formats are not written; the clipboard is only cleared.
        WriteCase{"RegisteredOnly", {0xC123}, {}, std::nullopt, false, {}},
        WriteCase{"FetchFails", {13}, {}, std::nullopt, false, {13}}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(ClipboardBackEnd, StoppedItIgnoresTheHostAndAStartResumesPolling) {
    BackEnd b;
    const uint32_t text = 13;
    int32_t length = 0;
    // Before the first start.
    b.client.setSupportedFormats(&text, nullptr, 1);
    EXPECT_EQ(b.pasteboard->clears(), 0);
    EXPECT_FALSE(b.client.requestData(13, nullptr, &length));
    b.start();
    b.pasteboard->copyString("one");
    ASSERT_TRUE(eventually([&] { return b.host.announced().size() == 1; }));
    b.client.stop();
    EXPECT_FALSE(b.client.isPolling());
    b.client.setSupportedFormats(&text, nullptr, 1);
    EXPECT_EQ(b.pasteboard->clears(), 0);
    EXPECT_FALSE(b.client.requestData(13, nullptr, &length));
    const int polls = b.pasteboard->polls();
    b.pasteboard->copyString("two");
    // letPoll would fail here, as it waits for polls that must not come; a fixed pause gives a
    // poll that is still running the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(b.pasteboard->polls(), polls);
    // A second start initialises again and polls again.
    b.start();
    // "two" was copied while the client was stopped and is announced once polling resumes.
    ASSERT_TRUE(eventually([&] { return b.host.announced().size() == 2; }));
    EXPECT_EQ(b.host.emptyAnnouncements(), 2u);
    EXPECT_TRUE(b.client.requestData(13, nullptr, &length));
    // A start while running only makes the host side active again.
    b.client.start(&b.host, 0);
    // This is the third start, but the second to run while nothing was polling was the last to
    // announce an empty list; that count therefore stays at 2.
    ASSERT_TRUE(eventually([&] { return b.host.initServers.load() == 3; }));
    b.letPoll();
    EXPECT_EQ(b.host.emptyAnnouncements(), 2u);
}

TEST(ClipboardBackEnd, NoLockIsHeldWhileTheHostDelaysItsAnswer) {
    BackEnd b;
    b.start();
    // Set before the copy, so the announcement of that text is sure to be caught inside the host.
    b.host.hold(true);
    b.pasteboard->copyString("held");
    ASSERT_TRUE(eventually([&] { return b.host.held(); }));
    // Meanwhile the host announces its formats and asks for data (the main thread's work).
    auto mainThread = std::async(std::launch::async, [&] {
        const uint32_t text = 13;
        b.client.setSupportedFormats(&text, nullptr, 1);
        int32_t length = 0;
        return b.client.requestData(13, nullptr, &length);
    });
    // Being ready while the host still holds the announcement shows that neither call waited for
    // it.
    ASSERT_EQ(mainThread.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // The data request succeeds although the announcement of that text has not returned yet.
    EXPECT_TRUE(mainThread.get());
    b.host.hold(false);
}

}  // namespace
