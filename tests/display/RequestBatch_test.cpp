/*
 * Drives a display client with batches and timing probes, then checks the calls it makes, the
 * bytes it returns and the state it keeps. Request -43 opens a batch: after the stamps, its data
 * holds further requests, each an id followed by its arguments, until -44 ends it. All of them are
 * read from one stream, so a request that reads too much or too little upsets those after it. Time
 * comes from a fake clock that tests set and advance, which makes lag and probe results exact.
 * Several tests also follow the session state as components share it, release it or move to
 * another session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplayClient.h"
#include "DisplayPeers.h"
#include "DisplayStateRegistry.h"
#include "SessionDisplayState.h"

using zvtest::DisplayPeers;
using zvtest::DisplayTestEnvironment;
using zvtest::hexBytes;
using zvtest::toHex;

namespace {

// Keeps the order of the client's history, which is newest first.
std::vector<int32_t> historyIds(const DisplayClient& client) {
    std::vector<int32_t> ids;
    for (const auto& e : client.getRequestHistory()) ids.push_back(e.requestId);
    return ids;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(RequestBatch, ThreeRequestsLeaveFiveHistoryEntries) {
    DisplayPeers peers;
    peers.env().session().dcptSize = 6;
    peers.initialise();
    peers.clearCalls();
    // Host stamp, acknowledged lag, resynchronise; then -41, -42, -39 and -44.
    peers.send(-43, hexBytes("00 00 00  57 25 54 2A 54  56 25 54 4A  59 E0 4A  54"));
    // Ids are single bytes here: 0x57 - 128 = -41. Its points 25 54 and 2A 54 are (10, 20) and a
    // relative (20, 20), which gives the rectangle 10 20 30 40. In -39 the code E0 repeats the
    // point (10, 20) from the request before, so the point history must outlive a single request.
    // The byte 4A adds 10 to x in -42 and to y in -39.
    EXPECT_EQ(peers.calls(),
              (std::vector<std::string>{"fillRectangle 0 0 10 20 30 40", "fillRectangle 0 0 10 20 20 20",
                                        "fillRectangle 0 0 10 20 10 30"}));
    // The batch adds five entries: -43 itself, the three drawing requests and the closing -44. The
    // -11 at the end comes from initialise().
    EXPECT_EQ(historyIds(*peers.client().get()), (std::vector<int32_t>{-44, -39, -42, -41, -43, -11}));
    EXPECT_EQ(peers.failures(), 0);
}

TEST(RequestBatch, BeforeRevisionFourTheBatchCarriesOnlyTheStamp) {
    DisplayPeers peers(3);
    peers.initialise();
    peers.clearCalls();
    // A single 00 stands where newer revisions have three numbers; reading three would swallow the
    // beep and the end mark.
    peers.send(-43, hexBytes("00  5D 54"));  // -35 beep
    EXPECT_EQ(peers.calls(), std::vector<std::string>{"beep"});
    EXPECT_EQ(peers.failures(), 0);
}

TEST(RequestBatch, RepliesInsideABatchKeepTheBatchReading) {
    DisplayPeers peers;
    peers.initialise();
    peers.clearCalls();
    // -38 writes its reply while the batch is still being read; the beep from -35 afterwards shows
    // that the reading position survived.
    const std::vector<uint8_t> back = peers.send(-43, hexBytes("00 00 00  5A  5D  54"));  // -38, -35
    EXPECT_EQ(toHex(back), toHex(cat(peers.header(CS_REQ_REPLY), hexBytes("00"))));
    EXPECT_EQ(peers.calls(), (std::vector<std::string>{"queryCursor", "beep"}));
}

// The same failure is expected in two places: line on standard output without the request id, and
// logged in the log with it.
struct BrokenBatch {
    const char* name;
    const char* args;
    const char* line;
    const wchar_t* logged;
};

TEST(RequestBatch, AFailureEndsTheBatchAndLeavesForTheFrameworksRecovery) {
    // The cases start with a good -35, so there is something to see from before the failure. In
    // the first, 57 25 breaks off inside the first point of -41; in the others, 55 is a nested -43
    // and 00 is the id 0.
    const BrokenBatch cases[] = {
        {"a request that runs out of data", "00 00 00  5D  57 25",
         "Caught exception in DisplayClient::processRequest\n",
         L"Caught exception in DisplayClient::processRequest -41\n"},
        {"a batch inside the batch", "00 00 00  5D  55",
         "Caught exception in DisplayClient::processRequest\n",
         L"Caught exception in DisplayClient::processRequest -43\n"},
        {"an invalid id inside the batch", "00 00 00  5D  00",
         "Invalid requestID passed to DisplayClient::processRequest\n",
         L"Invalid requestID passed to DisplayClient::processRequest 0\n"},
    };
    for (const BrokenBatch& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayPeers peers;
        peers.initialise();
        peers.clearCalls();
        peers.scope().clearLog();
        testing::internal::CaptureStdout();
        // The first case waits for bytes that never come; the short timeout turns that wait into a
        // failure after 50 ms.
        peers.pair().client().setReadTimeout(50);
        peers.send(-43, hexBytes(c.args));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // Exactly one beep: the request before the failure keeps its effect and nothing after it
        // runs.
        EXPECT_EQ(peers.calls(), std::vector<std::string>{"beep"});
        EXPECT_EQ(peers.failures(), 1) << "the failure leaves the component";
        EXPECT_TRUE(peers.scope().logContains(c.logged))
            << std::string(peers.scope().log().begin(), peers.scope().log().end());
        // The channel keeps working.
        peers.send(-35, hexBytes(""));
        EXPECT_EQ(peers.calls().back(), "beep");
    }
}

TEST(RequestBatch, LagIsReportedOncePerWindow) {
    DisplayPeers peers;
    zvtest::DisplayInit init;  // lag threshold 100, one report per window
    peers.initialise(init);
    DisplayTestEnvironment::setNow(100000);
    // The first batch synchronises (host stamp 100000 = local clock): nothing to report.
    EXPECT_EQ(toHex(peers.send(-43, zvtest::DisplayWire().i(100000).i(0).i(0).i(-44).encode())), "");
    // 100 ms later the host's stamp is 500 ms ahead: a lag of 500.
    DisplayTestEnvironment::advance(100);
    // The clock has moved by 100 and the stamp by 600, so the lag is 500, above the threshold of
    // 100. In the report 83 74 is 3 * 128 + 116 = 500.
    EXPECT_EQ(toHex(peers.send(-43, zvtest::DisplayWire().i(100600).i(0).i(0).i(-44).encode())),
              toHex(cat(peers.header(6), hexBytes("83 74 00 00 00"))));
    DisplayTestEnvironment::advance(100);
    // Here the stamp is 1700 ahead and the clock 200, a lag of 1500. That is over the threshold
    // too, but the one report for this window has been used.
    EXPECT_EQ(toHex(peers.send(-43, zvtest::DisplayWire().i(101700).i(0).i(0).i(-44).encode())), "")
        << "one report per window";
    // 100000 plus two steps of 100: the end time is also recorded for a batch that sends no
    // report.
    EXPECT_EQ(peers.client()->getSessionState()->getBatchStatistics()->lastBatchEnd, 100200u);
}

TEST(RequestBatch, BatchEndPresentsWhatWasDrawn) {
    DisplayPeers peers;
    peers.initialise();
    // Marks an area as drawn without any drawing request, so the present call below can only come
    // from the batch end.
    peers.client()->getSessionState()->mergeDirtyRect(0, 0, 10, 10);
    peers.clearCalls();
    peers.send(-43, hexBytes("00 00 00 54"));
    EXPECT_EQ(peers.calls(), std::vector<std::string>{"backingStore.present"});
}

TEST(RequestBatch, SecondComponentOfTheSessionKeepsTheStatistics) {
    DisplayPeers peers;
    zvtest::DisplayInit first;
    first.lagThreshold = 777;
    peers.initialise(first);
    SessionDisplayState* state = peers.client()->getSessionState();
    // Returns the new client together with the channel end used to send to it; its -11 must go
    // through that end, not through the first client's.
    auto second = peers.addComponent();
    ASSERT_TRUE(second.first);
    zvtest::DisplayInit again;
    again.lagThreshold = 5;
    peers.sendFrom(*second.second.get(), -11, again.wire(peers.revision()));
    EXPECT_EQ(second.first->getSessionState(), state);
    // Still the first component's 777: joining an existing session must not overwrite its
    // statistics with the new value 5.
    EXPECT_EQ(state->getBatchStatistics()->lagThreshold, 777);
    EXPECT_EQ(state->getReferenceCount(), 2);
    EXPECT_EQ(state->getDisplayComponent(), second.first.get());
    // The first one's release leaves the state to the second.
    peers.client()->release(CS_Component::kReleaseLocal, 5);
    EXPECT_EQ(state->getReferenceCount(), 1);
    EXPECT_EQ(state->getDisplayComponent(), second.first.get());
    // This drops the last reference, so state must not be used after it.
    second.first->release(CS_Component::kReleaseLocal, 5);
}

TEST(RequestBatch, RepeatedInitialisationGivesTheEarlierBindingBack) {
    DisplayPeers peers;
    peers.initialise();
    peers.clearCalls();
    zvtest::DisplayInit again;
    again.sessionId = 9;
    // The same client initialises again for another session. The calls are compared in order: the
    // tables of session 5 must be gone before those of session 9 are created.
    peers.initialise(again);
    // The only reference went, so session 5's state and tables went with it.
    EXPECT_EQ(peers.calls(), (std::vector<std::string>{"setOwner 0", "tablesDestroyed 5", "tablesCreated 9",
                                                       "setOwner 1", "backingStore.create 1281 801 9 1"}));
    EXPECT_EQ(peers.client()->getSessionState()->getReferenceCount(), 1);
    EXPECT_EQ(peers.client()->getSessionId(), 9);
    EXPECT_EQ(currentSessionId.load(), 9);
}

TEST(TimingProbes, CompletedProbeThrottles) {
    DisplayPeers peers;
    peers.initialise();
    DisplayTestEnvironment::setNow(200000);
    // Probe with delay 0: reference stamp; then one of 2000 bytes in two chunks, 1001 ms later.
    peers.send(44, zvtest::DisplayWire()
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
                       .i(0)
                       .encode());
    // A finished probe with delay 0 stores the current clock as the starting point for later
    // probes.
    EXPECT_EQ(peers.client()->getUpdateThrottle().referenceStamp, 200000u);
    DisplayTestEnvironment::advance(1001);
    // The two numbers before the data are the full size and the size of this chunk. With 1000 of
    // 2000 bytes here, the six closing numbers seen in the first probe are left out; they come
    // with the last chunk.
    peers.send(44, zvtest::DisplayWire()
                       .i(1)
                       .i(0)
                       .i(0)
                       .i(0)
                       .i(0)
                       .i(0)
                       .i(2000)
                       .i(1000)
                       .bytes(std::vector<uint8_t>(1000, 7))
                       .encode());
    EXPECT_EQ(toHex(peers.pair().toHost().take()), "") << "not complete yet";
    // The clock is now 1061 ms past the reference stamp, the figure that the delay of 900 is taken
    // from.
    DisplayTestEnvironment::advance(60);
    // Delay 900, credit 0: t = 1061 - 900 = 161, a = 177; the mean probe delay is 60.
    const std::vector<uint8_t> sent = peers.send(45, zvtest::DisplayWire()
                                                         .i(1000)
                                                         .bytes(std::vector<uint8_t>(1000, 8))
                                                         .i(900)
                                                         .i(0)
                                                         .i(0)
                                                         .i(0)
                                                         .i(0)
                                                         .i(0)
                                                         .encode());
    // Completion sends request 50 and then 51. The values 66 and 177 fit 60 and 161 with a tenth
    // added and the fraction cut. For m, 66 * 256 / 1000 is only 16, and 256 is sent in its place.
    std::vector<uint8_t> expected =
        cat(peers.header(50), zvtest::DisplayWire().i(66).i(177).byte(0).encode());
    // No connection below the component: a receive rate of 0 gives b = p7 = 256; m = 66 * 256 / 1000 -> 256.
    expected = cat(expected,
                   cat(peers.header(51), zvtest::DisplayWire().i(0).i(0).i(256).i(256).i(256).i(0).encode()));
    EXPECT_EQ(toHex(sent), toHex(expected));
    EXPECT_EQ(peers.failures(), 0);
}

TEST(TimingProbes, AppendedProbeCompletesWithRequest49) {
    DisplayPeers peers;
    peers.initialise();
    DisplayTestEnvironment::setNow(300000);
    // Unlike 44, this form gives no full size, only the length of its own piece, so the client
    // cannot tell from it when the probe is complete.
    peers.send(48, zvtest::DisplayWire().i(0).i(0).i(0).i(0).i(0).i(3).bytes({1, 2, 3}).encode());
    peers.send(48, zvtest::DisplayWire().i(0).i(0).i(0).i(0).i(0).i(2).bytes({4, 5}).encode());
    // Carries no data, just the six closing numbers. With delay 0 it sets the reference stamp, as
    // a finished 44 does.
    peers.send(49, zvtest::DisplayWire().i(0).i(0).i(0).i(0).i(0).i(0).encode());
    EXPECT_EQ(peers.client()->getUpdateThrottle().referenceStamp, 300000u);
    EXPECT_EQ(peers.failures(), 0);
    // Probes 46 and 47 never throttle.
    peers.send(46, zvtest::DisplayWire()
                       .i(1)
                       .i(0)
                       .i(0)
                       .i(0)
                       .i(0)
                       .i(0)
                       .i(2)
                       .i(2)
                       .bytes({1, 2})
                       .i(9)
                       .i(9)
                       .i(9)
                       .i(9)
                       .encode());
    // Probe 46 closes with four numbers, not six. The beep shows that the next request is still
    // handled after them.
    peers.send(-35, hexBytes(""));
    EXPECT_EQ(peers.calls().back(), "beep");
    // Neither 50 nor 51 was sent by any of these probes.
    EXPECT_EQ(toHex(peers.pair().toHost().take()), "");
}

}  // namespace
