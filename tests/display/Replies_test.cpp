/*
 * Compares, byte for byte, what a display client writes to its host with hex written by hand. The
 * first tests send a request such as -36 through DisplayPeers and check the reply that comes back,
 * with the host revision, session and displays set up before initialise(). The Senders tests call
 * the client's own send methods and take the bytes from the host side of the channel. Expected
 * messages are built as a header for the request id followed by the body, so a change in item
 * order or number encoding shows up here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "DisplayClient.h"
#include "DisplayPeers.h"

using zvtest::DisplayPeers;
using zvtest::DisplayWire;
using zvtest::hexBytes;
using zvtest::toHex;

namespace {

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Works out the name the client is expected to report: the part before the first dot, so
// alpha.beta becomes alpha. The buffer is zeroed and one byte is held back, so the text stays
// terminated even if the name is cut.
std::wstring localHostName() {
    char name[257] = {};
    gethostname(name, sizeof name - 1);
    if (char* dot = std::strchr(name, '.')) *dot = 0;
    return std::wstring(name, name + std::strlen(name));
}

// n = 0, flags 1, "A", then the revision's item 3, then "C".
std::vector<uint8_t> clientInformationRequest(int16_t revision) {
    DisplayWire w;
    w.i(0).byte(1).utf(L"A");
    if (revision >= 2) {
        w.utf(L"B");
    } else {
        w.i(42);
    }
    return w.utf(L"C").encode();
}

// The expected reply in hex pieces, joined by the test in item order. Items that are the same in
// all cases, or depend on the machine such as the host name, are added in the test instead.
struct InfoCase {
    const char* name;
    int16_t revision;
    bool seamless;
    bool capsLock;
    const char* monitors;  // items 1 to 4
    const char* kind;      // items 5 to 8
    const char* address;   // item 10 ("" when absent)
    const char* shift;     // item 14
};

TEST(ClientInformationReply, FifteenItemsByteForByte) {
    // Numbers above 63 take more bytes, seven bits at a time from the top: 8A 01 is 10 * 128 + 1 =
    // 1281 and 86 21 is 6 * 128 + 33 = 801. In the seamless case 99 00 is 3200, the right edge of
    // the second display (1920 + 1280).
    const InfoCase cases[] = {
        // Not seamless on a 1280 x 800 desktop: one monitor (0, 0, 1281, 801) as its own work area.
        {"desktop", 11, false, false, "01 01 00 00 8A 01 86 21 00 00 8A 01 86 21 20 00",
         "88 80 80 00 00 83 74 80 84 00 0F 83 17", "00", "00 01"},
        {"desktop with Caps Lock", 11, false, true, "01 01 00 00 8A 01 86 21 00 00 8A 01 86 21 20 00",
         "88 80 80 00 00 83 74 80 84 00 0F 83 17", "00", "00 03"},
        // Seamless: two displays; the first one's work area is its usable bounds.
        {"seamless", 11, true, false,
         "01 02 00 00 8F 00 88 38 00 19 8F 00 88 38 20 8F 00 00 99 00 88 00 8F 00 00 99 00 88 00 20 00",
         "88 80 80 00 02 83 74 80 82 00 0F 83 17", "00", "00 01"},
        {"revision 1 sends an int as item 3", 1, false, false,
         "01 01 00 00 8A 01 86 21 00 00 8A 01 86 21 20 00", "88 80 80 00 00 83 74 80 84 00 0F 83 17", "00",
         "00 01"},
        {"revision 0 has no address item", 0, false, false, "01 01 00 00 8A 01 86 21 00 00 8A 01 86 21 20 00",
         "88 80 80 00 00 83 74 80 84 00 0F 83 17", "", "00 01"},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayPeers peers(c.revision);
        peers.env().session().seamless = c.seamless;
        peers.env().displays().capsLock = c.capsLock;
        {
            // The second display is present in all cases, but only the seamless one may report it;
            // the others still expect a count of 1. The inner block gives the lock up before
            // initialise() runs.
            std::lock_guard<std::mutex> guard(peers.env().displays().mutex);
            peers.env().displays().displays.push_back({1920, 0, 1280, 1024});
        }
        peers.initialise();
        std::vector<uint8_t> expected = peers.header(CS_REQ_REPLY);
        expected = cat(expected, hexBytes(c.monitors));
        expected = cat(expected, hexBytes(c.kind));
        expected = cat(expected, DisplayWire().utf(localHostName()).encode());
        expected = cat(expected, hexBytes(c.address));
        // 0, "de-CH", "00000409", the shift state, 0.
        expected = cat(expected, hexBytes("00 00 05 64 65 2D 43 48 00 08 30 30 30 30 30 34 30 39"));
        expected = cat(expected, hexBytes(c.shift));
        expected = cat(expected, hexBytes("00"));
        EXPECT_EQ(toHex(peers.send(-36, clientInformationRequest(c.revision))), toHex(expected));
        EXPECT_EQ(peers.failures(), 0);
    }
}

TEST(ClientInformationReply, LayoutIdStaysWhenTheSessionIsUnknown) {
    DisplayPeers peers;
    // initialise() is left out on purpose, so the request meets a client that has not yet had its
    // -11.
    peers.env().session().hasSession = false;
    const std::vector<uint8_t> reply = peers.send(-36, clientInformationRequest(11));
    // Before -11 and without a session: no bounds (a 1 x 1 monitor), an empty layout text, the US id.
    const std::string hex = toHex(reply);
    // Searching for fragments leaves the other items, such as the host name, unchecked.
    EXPECT_NE(hex.find("01 01 00 00 01 01 00 00 01 01 20 00"), std::string::npos) << hex;
    EXPECT_NE(hex.find("00 00 00 00 08 30 30 30 30 30 34 30 39 00 01 00"), std::string::npos) << hex;
}

// replyId is separate from id because -34 is answered under its own number, while the queries are
// answered with CS_REQ_REPLY.
struct ReplyCase {
    const char* name;
    CS_RequestId id;
    const char* args;
    bool cursorKnown;
    CS_RequestId replyId;
    const char* body;
};

TEST(Replies, QueriesAndEchoByteForByte) {
    const ReplyCase cases[] = {
        {"-38 without a cursor", -38, "", false, CS_REQ_REPLY, "00"},
        {"-38 with a cursor", -38, "", true, CS_REQ_REPLY, "01 01 02 03 04"},
        {"-37 answers 0", -37, "01 02", false, CS_REQ_REPLY, "00"},
        {"-34 echoes the value as request -34", -34, "80 64", false, -34, "80 64"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayPeers peers;
        peers.initialise();
        if (c.cursorKnown) {
            // The tables come into being during initialise(), so the cursor can only be set after
            // it.
            peers.env().lastTables()->cursorKnown = true;
            peers.env().lastTables()->cursor = DisplayObjectTables::CursorQuery{{1, 2, 3, 4}};
        }
        EXPECT_EQ(toHex(peers.send(c.id, hexBytes(c.args))),
                  toHex(cat(peers.header(c.replyId), hexBytes(c.body))));
    }
}

TEST(Senders, RequestsToTheHostByteForByte) {
    DisplayPeers peers;
    peers.initialise();
    DisplayClient& client = *peers.client().get();
    // Mouse and key requests end with this tag, which differs between components, so it has to be
    // asked for at run time.
    const std::vector<uint8_t> tag = DisplayWire().i(static_cast<int32_t>(client.getSenderTag())).encode();
    // Takes what has been written since the last call, so each check sees only its own request.
    auto sent = [&] { return toHex(peers.pair().toHost().take()); };

    ASSERT_TRUE(client.sendMouseEvent(10, 20, 1, 1000));
    EXPECT_EQ(sent(), toHex(cat(cat(peers.header(1), hexBytes("0A 14 01 87 68")), tag)));

    // A key request stays in the buffer until a later flush.
    ASSERT_TRUE(client.sendKeyEvent(65, 0x80, 7, false));
    EXPECT_EQ(sent(), "");
    ASSERT_TRUE(client.sendKeyEvent(66, 0x00, 8, true));
    // Both key requests arrive together, in call order. 65 is a number and becomes 80 41, while
    // the second argument 0x80 goes out as one raw byte.
    EXPECT_EQ(sent(),
              toHex(cat(cat(cat(cat(peers.header(-1), hexBytes("80 41 80 07")), tag), peers.header(-1)),
                        cat(hexBytes("80 42 00 08"), tag))));

    ASSERT_TRUE(client.sendWindowCommand(3, 0xFFFE, 0));
    // 0xFFFE must stay positive: 80 81 7F FE is 1 * 32768 + 0x7FFE = 65534.
    EXPECT_EQ(sent(), toHex(cat(peers.header(2), hexBytes("03 80 81 7F FE 00"))));

    ASSERT_TRUE(client.sendBatchReport(7, 1000, 20, true));
    EXPECT_EQ(sent(), toHex(cat(peers.header(6), hexBytes("07 87 68 14 01"))));

    ASSERT_TRUE(client.sendUpdateRate(110, 66, 0));
    // The first two arguments change places on the wire: 66 (80 42) goes before 110 (80 6E).
    EXPECT_EQ(sent(), toHex(cat(peers.header(50), hexBytes("80 42 80 6E 00"))));

    ASSERT_TRUE(client.sendBandwidthLimits(0, 0, 512, 512, 256));
    // The last 0 is not among the arguments; the client adds it itself.
    EXPECT_EQ(sent(), toHex(cat(peers.header(51), hexBytes("00 00 84 00 84 00 82 00 00"))));

    const DisplayRect monitor{0, 0, 1920, 1080};
    const DisplayRect work{0, 25, 1920, 1080};
    const int32_t depth = 32;
    ASSERT_TRUE(client.sendMonitorLayout(1, &monitor, &work, &depth, 0));
    // After the count come the monitor's four edges, the work area's four edges (0x19 is its top,
    // 25), the depth 0x20 and the final argument.
    EXPECT_EQ(sent(), toHex(cat(peers.header(7), hexBytes("01 00 00 8F 00 88 38 00 19 8F 00 88 38 20 00"))));
}

TEST(Senders, OldHostsGetThreeZerosAsTheBatchReport) {
    DisplayPeers peers(3);
    peers.initialise();
    ASSERT_TRUE(peers.client()->sendBatchReport(7, 1000, 20, true));
    // At revision 3 the four values are dropped and exactly three zeros take their place.
    EXPECT_EQ(toHex(peers.pair().toHost().take()), toHex(cat(peers.header(6), hexBytes("00 00 00"))));
}

TEST(Senders, EachComponentHasItsOwnTag) {
    DisplayPeers a;
    DisplayPeers b;
    EXPECT_NE(a.client()->getSenderTag(), b.client()->getSenderTag());
}

TEST(Senders, WithoutAChannelNothingIsWritten) {
    DisplayPeers peers;
    peers.initialise();
    peers.client()->release(CS_Component::kReleaseLocal, 5);
    EXPECT_FALSE(peers.client()->sendMouseEvent(1, 2, 3, 4));
    EXPECT_FALSE(peers.client()->sendWindowCommand(1, 2, 3));
    // Besides the refused sends, this shows that the local release itself left nothing for the
    // host.
    EXPECT_EQ(toHex(peers.pair().toHost().take()), "");
}

}  // namespace
