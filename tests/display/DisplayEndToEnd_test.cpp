/*
 * Plays the host's side of a display session and checks what the client draws, answers and
 * reports. Requests are built with DisplayWire and sent through TestDisplayServer; drawing appears
 * in the environment's journal, while answers reach the ask callbacks or the server's list of
 * received requests. The client works asynchronously, so the tests wait for a journal line or a
 * reply before they rely on a request's effect. The clock is set by hand, which makes the timing
 * results exact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CS_Channel.h"
#include "DisplayClient.h"
#include "DisplayTestEnvironment.h"
#include "LoopbackFixtures.h"
#include "TestDisplayServerHost.h"

using zvtest::DisplayTestEnvironment;
using zvtest::DisplayWire;
using zvtest::eventually;
using zvtest::TestDisplayServer;
using zvtest::TestDisplayServerHost;

namespace {

constexpr uint32_t kWaitMs = 10000;

// Copies the text before freeing the channel's string. A null string comes back empty, so callers
// cannot tell the two apart.
std::wstring readText(CS_Channel& c) {
    wchar_t* text = c.readUTF();
    std::wstring out = text != nullptr ? text : L"";
    CS_Channel::freeString(text);
    return out;
}

// Builds the body of request -11, whose length depends on the revision: 6 integers at revision 3,
// but 6 + 1 + 12 + 1 = 20 at revision 11. A field written for the wrong revision would shift all
// those after it.
DisplayWire initialisation(int16_t revision) {
    DisplayWire w;
    w.i(5).i(0);
    if (revision >= 7) w.i(0);
    w.i(100).i(1000).i(10).i(1);  // lag threshold, tolerances, one report per window
    if (revision >= 6)
        for (int32_t v : {20, 100, 1000, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50}) w.i(v);
    if (revision >= 10) w.i(-1);
    return w;
}

// Waits until some journal line equals the text exactly. Lines from earlier steps count as well,
// so a wait proves progress only if its text has not occurred before.
bool journalHas(DisplayTestEnvironment& env, const std::string& line) {
    return eventually([&] {
        for (const std::string& l : env.journal()->lines())
            if (l == line) return true;
        return false;
    });
}

class DisplayEndToEnd : public ::testing::TestWithParam<int16_t> {};

TEST_P(DisplayEndToEnd, HostDrivesTheDisplayConversation) {
    const int16_t revision = GetParam();
    // Declared before the host and therefore torn down after it, since the client draws into this
    // environment's journal.
    DisplayTestEnvironment env;
    TestDisplayServerHost host(revision);
    ASSERT_TRUE(host.ready());
    TestDisplayServer& server = *host.server().get();

    server.send(-11, initialisation(revision));
    ASSERT_TRUE(journalHas(env, "backingStore.create 1281 801 5 1"));

    // A batch that draws: the registers, a rectangle, a run from the repeated point.
    DisplayTestEnvironment::setNow(100000);
    DisplayWire batch;
    // The host's stamp equals the local clock, so this first batch sets the offset between the two
    // clocks to 0.
    batch.i(100000);
    if (revision >= 4) batch.i(0).i(0);
    batch.i(-23).i(7).i(-22).i(8);
    batch.i(-41).pair(10, 20, 300, 400);
    // The run starts at x = -500 and has length 127, so it ends at -500 + 127 = -373 in the same
    // row.
    batch.i(-42).point(-500, 1000).biased(127);
    batch.i(-44);
    server.send(-43, batch);
    // Seeing the drawing proves that the batch was begun at 100000. If the clock moved earlier,
    // the offset might not be 0 and the lag checked below would change.
    ASSERT_TRUE(journalHas(env, "fillRectangle 7 8 10 20 300 400"));
    ASSERT_TRUE(journalHas(env, "fillRectangle 7 8 -500 1000 -373 1000"));

    // The host's questions.
    std::vector<int64_t> info;
    std::wstring layout, layoutId;
    server.ask(
        -36,
        DisplayWire()
            .i(0)
            .byte(0)
            .utf(L"x")
            .wire(revision >= 2 ? DisplayWire().utf(L"y") : DisplayWire().i(1))
            .utf(L"z"),
        [&](CS_Channel& c) {
            info.push_back(c.readByte());
            const int32_t monitors = c.readInt();
            info.push_back(monitors);
            // Nine integers for each monitor and five after them: 14 for the single monitor here.
            // With the two values before and the three after, that makes the 19 expected.
            for (int k = 0; k < monitors * 9 + 5; ++k) info.push_back(c.readInt());
            // Not compared, as it depends on the machine, but it must be read to reach the fields
            // behind it.
            readText(c);  // host name
            // From revision 1 a flag byte follows, and a text comes after it only when the flag is
            // 1.
            if (revision > 0 && c.readByte() == 1) readText(c);
            info.push_back(c.readInt());
            layout = readText(c);
            layoutId = readText(c);
            info.push_back(c.readShort());
            info.push_back(c.readInt());
        },
        kWaitMs);
    const std::vector<int64_t> expectedInfo = {1,  1, 0,          0,   1281,         801, 0, 0, 1281, 801,
                                               32, 0, 0x10000000, 500, 15 + 0x20000, 407, 0, 1, 0};
    EXPECT_EQ(info, expectedInfo);
    EXPECT_EQ(layout, L"de-CH");
    EXPECT_EQ(layoutId, L"00000409");

    // Starts at -1 so that a callback that never ran cannot pass for the answer 0; the same holds
    // for zero below.
    int cursorAnswer = -1;
    server.ask(
        -38, DisplayWire(), [&](CS_Channel& c) { cursorAnswer = c.readByte(); }, kWaitMs);
    EXPECT_EQ(cursorAnswer, 0);
    int32_t zero = -1;
    server.ask(
        -37, DisplayWire().i(1).i(2), [&](CS_Channel& c) { zero = c.readInt(); }, kWaitMs);
    EXPECT_EQ(zero, 0);
    server.send(-34, DisplayWire().i(1234));
    ASSERT_TRUE(server.waitFor(-34, 1, kWaitMs));

    // A batch whose host stamp runs 600 ms ahead is reported (lag above 100).
    DisplayTestEnvironment::advance(100);
    DisplayWire late;
    // The local clock is at 100100 and the offset is 0, so the lag is the size of 100100 - 100700,
    // that is 600.
    late.i(100700);
    if (revision >= 4) late.i(0).i(0);
    server.send(-43, late.i(-35).i(-44));
    ASSERT_TRUE(server.waitFor(6, 1, kWaitMs));

    // Timing probes: a reference probe, then one of 2000 bytes completed with delay 900.
    DisplayTestEnvironment::setNow(200000);
    server.send(44, DisplayWire()
                        .i(1)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(4)
                        .i(4)
                        .bytes({1, 2, 3, 4})
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0));
    // Requests are handled in order: once this one is, the reference stamp is taken.
    server.send(-58, DisplayWire().i(77));
    ASSERT_TRUE(journalHas(env, "createPalette 77"));
    DisplayTestEnvironment::advance(1001);
    server.send(44, DisplayWire()
                        .i(1)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(2000)
                        .i(2000)
                        .bytes(std::vector<uint8_t>(2000, 9))
                        .i(900)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0)
                        .i(0));
    ASSERT_TRUE(server.waitFor(50, 1, kWaitMs));
    ASSERT_TRUE(server.waitFor(51, 1, kWaitMs));

    // Taken after the last wait, so all four replies are in it. If an id occurs more than once,
    // the loop keeps the values of the latest.
    std::vector<zvtest::DisplayServerRequest> got = server.received();
    std::vector<int64_t> echo, report, rate, limits;
    for (const auto& r : got) {
        if (r.id == -34) echo = r.values;
        if (r.id == 6) report = r.values;
        if (r.id == 50) rate = r.values;
        if (r.id == 51) limits = r.values;
    }
    EXPECT_EQ(echo, std::vector<int64_t>{1234});
    // Up to revision 3 the report has three values and leaves out the lag; from revision 4 the lag
    // comes first.
    if (revision <= 3) {
        EXPECT_EQ(report, (std::vector<int64_t>{0, 0, 0}));
    } else {
        EXPECT_EQ(report, (std::vector<int64_t>{600, 0, 0, 0}));
    }
    // t = 1001 - 900 = 101: amount 111, the rate 66.
    EXPECT_EQ(rate, (std::vector<int64_t>{66, 111, 0}));
    ASSERT_EQ(limits.size(), 6u);
    // The initialisation sends 256 and 512 only from revision 6; at revision 3 the client is held
    // to the same range without being sent them.
    EXPECT_GE(limits[2], 256);
    EXPECT_LE(limits[2], 512);
    EXPECT_EQ(limits[2], limits[3]);
    EXPECT_EQ(limits[4], 256);
}

// Revision 3 lies below the format changes at 4, 6, 7 and 10, and revision 11 above them, so both
// forms of each are exercised.
INSTANTIATE_TEST_SUITE_P(Revisions, DisplayEndToEnd, ::testing::Values(int16_t{3}, int16_t{11}));

TEST(DisplayEndToEndFailures, InvalidIdsAndBrokenBatchesKeepTheConnection) {
    DisplayTestEnvironment env;
    TestDisplayServerHost host(11);
    ASSERT_TRUE(host.ready());
    TestDisplayServer& server = *host.server().get();
    server.send(-11, initialisation(11));
    // Initialisation has to get this far before stdout is captured, because the captured text is
    // compared as a whole.
    ASSERT_TRUE(journalHas(env, "setOwner 1"));

    testing::internal::CaptureStdout();
    server.send(0, DisplayWire());
    server.send(54, DisplayWire());
    // A batch whose second request asks for 2^31 - 1 windows: the rest of the message, a beep
    // among it, is skipped, and the next message is read from its start.
    server.send(-43, DisplayWire().i(1).i(0).i(0).i(-35).i(-33).i(0x7FFFFFFF).i(-35).i(-44));
    server.send(-58, DisplayWire().i(44));
    // Requests are handled in order, so once this palette exists the three bad requests have
    // printed their lines and the capture can end.
    ASSERT_TRUE(journalHas(env, "createPalette 44"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Invalid requestID passed to DisplayClient::processRequest\n"
              "Invalid requestID passed to DisplayClient::processRequest\n"
              "Caught exception in DisplayClient::processRequest\n");
    // The broken batch holds two -35 requests, one on each side of the failing -33. The first
    // beeps and the second is skipped; a count of 2 would mean that reading went on inside the
    // broken message.
    int beeps = 0;
    for (const std::string& l : env.journal()->lines()) beeps += l == "beep" ? 1 : 0;
    EXPECT_EQ(beeps, 1);
    ASSERT_TRUE(eventually([&] {
        return host.scope().logContains(L"Invalid requestID passed to DisplayClient::processRequest 0");
    }));
    EXPECT_FALSE(host.scope().logContains(L"processRequest 54"));
    EXPECT_TRUE(host.scope().logContains(L"    Request Stack 0 : Request 0 - Data"));
    EXPECT_TRUE(eventually([&] { return host.scope().logContains(L"Protocol error recovery succeeded."); }));
}

}  // namespace
