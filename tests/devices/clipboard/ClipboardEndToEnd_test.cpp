/*
 * Runs the clipboard over a live connection between a client and a test host, with an in-memory
 * pasteboard in place of the desktop's. The fixture registers the client and host classes,
 * connects, and undoes this in its destructor. A test then has the host make a component pair,
 * starts it and moves data: a local copy is announced to the host and fetched by it, or the host
 * offers data, announces its format, and the client writes it to the pasteboard. The sides work
 * asynchronously, so the tests poll before they compare.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "CS_Connection.h"
#include "ConnectionTestScope.h"
#include "FakePasteboard.h"
#include "LoopbackFixtures.h"
#include "TQPClientNegotiator.h"
#include "TestClipboardHost.h"
#include "TestHost.h"
#include "TestHostTree.h"
#include "clipboard/ClipboardComponent.h"
#include "clipboard/ClipboardConversions.h"
#include "clipboard/ClipboardInstantiator.h"
#include "clipboard/ClipboardPasteboard.h"

using namespace zvtest;

namespace {

// Limit for a single blocking call, not for a whole test: waiting for the session, for readiness,
// for a start or for a fetch may each take up to ten seconds.
constexpr uint32_t kWaitMs = 10000;
constexpr int kHostRevision = 2;

// A client connected to the test host with the clipboard class registered as
// start-up registers it; the host makes its half through its class factory
// and the client's half comes from the registered class, over an in-memory
// desktop clipboard.
class ClipboardEndToEnd : public ::testing::Test {
protected:
    // The pasteboard factory and both classes are in place before the connection opens, so a
    // component made later finds them. The lambda holds its own shared pointer, so the client
    // writes to the very pasteboard the test inspects. An ASSERT cannot be used in a constructor;
    // a failed registration or missing session is left in the members for the test to check.
    ClipboardEndToEnd() : pasteboard(std::make_shared<FakePasteboard>()) {
        std::shared_ptr<FakePasteboard> made = pasteboard;
        setClipboardPasteboardFactory([made] { return made; });
        registered = registerClipboardClientClass();
        hostRegistered =
            CS_ComponentServer::getInstance()->registerClass(TestClipboardHost::kClassName, hostClass());
        host.setHello(HostHello::negotiate(0x2000));
        client = CS_Connection::create();
        CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(
            new veltrane::TQPClientNegotiator(0x3A01, nullptr));
        client->connect(TestHost::kHostName, host.port(), negotiator);
        session = host.waitForSession(kWaitMs);
        if (session) session->waitReady(kWaitMs);
    }

    // Lets go of the client half before its connection is destroyed, and closes both ends before
    // the classes are unregistered, so no live component outlasts its class registration. The null
    // checks matter because a constructor that got no session still ends here.
    ~ClipboardEndToEnd() override {
        clientHalf = nullptr;
        if (client) CS_Connection::destroy(client, true);
        client = nullptr;
        if (session) session->close();
        session = nullptr;
        CS_Class* found = nullptr;
        if (hostRegistered)
            CS_ComponentServer::getInstance()->unregisterClass(TestClipboardHost::kClassName, found);
        if (registered) unregisterClipboardClientClass();
        setClipboardPasteboardFactory(nullptr);
    }

    // Makes the host half and waits until the client half has appeared, leaving it in clientHalf.
    // Needs a session, so callers assert that first. The host half is returned even when the wait
    // fails, which is why callers test both halves.
    CS_RCPtr<TestClipboardHost*> makeComponent() {
        CS_RCPtr<CS_ClassFactory*> factory;
        CS_RCPtr<TestClipboardHost*> half = TestClipboardHost::makeOn(session->connection(), &factory);
        if (!half) return half;
        EXPECT_TRUE(eventually([&] {
            try {
                // The two ends share ids: the host's factory id finds the client's factory, and
                // the half's id finds its counterpart below it. A lookup that throws counts as not
                // there yet and is tried again.
                CS_RCPtr<CS_Component*> clientFactory = client->getChildComponent(factory->getId());
                clientHalf =
                    dynamic_cast<ClipboardComponent*>(clientFactory->getChildComponent(half->getId()).get());
            } catch (...) {
            }
            return static_cast<bool>(clientHalf);
        }));
        return half;
    }

    // One class object serves all fixtures in the process. It is registered and unregistered for
    // each test but not deleted here, so the pointer stays good for the next one.
    static TestClipboardHostClass* hostClass() {
        static TestClipboardHostClass* made = new TestClipboardHostClass(kHostRevision);
        return made;
    }

    // Declared first, so it is constructed before the host and the client and destroyed after
    // them.
    ConnectionTestScope scope;
    std::shared_ptr<FakePasteboard> pasteboard;
    bool registered = false;
    bool hostRegistered = false;
    TestHost host;
    CS_RCPtr<CS_Connection*> client;
    std::shared_ptr<HostSession> session;
    CS_RCPtr<ClipboardComponent*> clientHalf;
};

TEST_F(ClipboardEndToEnd, LocalTextIsAnnouncedAndReadByTheHostWithCrLf) {
    ASSERT_TRUE(registered);
    ASSERT_TRUE(session && session->started());
    CS_RCPtr<TestClipboardHost*> half = makeComponent();
    ASSERT_TRUE(half && clientHalf);
    EXPECT_EQ(half->start(0, kWaitMs), 0);
    ASSERT_TRUE(eventually([&] { return half->initServers() == 1; }));
    pasteboard->copyString("a\nb\xC3\xA9");
    ASSERT_TRUE(eventually([&] { return !half->announcements().empty(); }));
    EXPECT_EQ(half->announcements(), (std::vector<std::vector<uint32_t>>{{13}}));
    std::vector<uint8_t> data;
    ASSERT_TRUE(half->fetch(13, data, kWaitMs));
    // The line feed became 0D 00 0A 00, and the UTF-8 pair C3 A9 became the single unit E9 00; the
    // final 00 00 ends the text.
    EXPECT_EQ(toHex(data), "61 00 0D 00 0A 00 62 00 E9 00 00 00");
    // The buffer is gone after the last piece; nothing else was announced.
    EXPECT_FALSE(half->fetch(1, data, kWaitMs));
    half->stopClient(kWaitMs);
}

TEST_F(ClipboardEndToEnd, HostTextReachesTheLocalClipboardWithLineFeeds) {
    ASSERT_TRUE(session && session->started());
    CS_RCPtr<TestClipboardHost*> half = makeComponent();
    ASSERT_TRUE(half && clientHalf);
    half->start(0, kWaitMs);
    ASSERT_TRUE(eventually([&] { return clientHalf->platform() != nullptr && half->initServers() == 1; }));
    // The back end polls before it takes host formats: wait for its first look.
    const int polls = pasteboard->polls();
    ASSERT_TRUE(eventually([&] { return pasteboard->polls() > polls; }));
    half->setData(13, utf8ToUnicodeUnits("x\r\ny \xE2\x82\xAC"));
    // The euro sign is the lone byte 0x80 here but E2 82 AC in the expected text, so copying these
    // bytes unchanged would not pass.
    std::vector<uint8_t> ascii = {'x', '\r', '\n', 'y', ' ', 0x80, 0};
    half->setData(1, ascii);
    ASSERT_TRUE(half->announce({13, 1}, kWaitMs));
    ASSERT_TRUE(eventually([&] { return pasteboard->string().has_value(); }));
    EXPECT_EQ(*pasteboard->string(), "x\ny \xE2\x82\xAC");
}

TEST_F(ClipboardEndToEnd, ImagesTravelBothWaysAsRecords) {
    ASSERT_TRUE(session && session->started());
    CS_RCPtr<TestClipboardHost*> half = makeComponent();
    ASSERT_TRUE(half && clientHalf);
    half->start(0, kWaitMs);
    ClipboardPixels px;
    px.width = 2;
    px.height = 1;
    px.rgbx = hexBytes("FF 00 00 FF 00 00 FF FF");
    pasteboard->copyImage(px);
    ASSERT_TRUE(eventually([&] { return !half->announcements().empty(); }));
    EXPECT_EQ(half->announcements(), (std::vector<std::vector<uint32_t>>{{8}}));
    std::vector<uint8_t> record;
    ASSERT_TRUE(half->fetch(8, record, kWaitMs));
    // 80 header bytes plus 2 x 1 pixels of 4 bytes. Red FF 00 00 travels as 00 00 FF 00, since the
    // record stores blue first.
    ASSERT_EQ(record.size(), 88u);
    EXPECT_EQ(toHex(std::vector<uint8_t>(record.begin() + 80, record.end())), "00 00 FF 00 FF 00 00 00");
    // And back: a 24-bit record from the host, bottom-up.
    std::vector<uint8_t> hostRecord(80, 0);
    // Header fields are little-endian, so setting the lowest byte is enough for values below 256:
    // header size 80, width 1, height 2, planes 1 and 24 bits.
    hostRecord[0] = 80;
    hostRecord[8] = 1;
    hostRecord[16] = 2;
    hostRecord[24] = 1;
    hostRecord[26] = 24;
    std::vector<uint8_t> rows = hexBytes("01 02 03 00  04 05 06 00");
    hostRecord.insert(hostRecord.end(), rows.begin(), rows.end());
    half->setData(8, hostRecord);
    // The locally copied image may still be on the pasteboard, so the wait also counts clears; a
    // present image alone could be the old one.
    ASSERT_TRUE(half->announce({8}, kWaitMs));
    // Cleared when announced, then written by the poll.
    ASSERT_TRUE(eventually([&] { return pasteboard->clears() == 2 && pasteboard->image().has_value(); }));
    EXPECT_EQ(toHex(pasteboard->image()->rgbx), "06 05 04 FF 03 02 01 FF");
}

}  // namespace
