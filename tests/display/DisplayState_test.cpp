/*
 * Exercises a session's display code: a ring of recent colours, the per-session state held in a
 * reference-counted registry, the screen layout sent to the host, and the keyboard layout id. The
 * state tests hold a registry reference from SetUp to TearDown and read effects back from a
 * journal of backing store calls. The seamless test goes through a pair of peers and compares the
 * bytes bound for the host. Clearing the journal or taking the queued bytes before a step ties the
 * next check to that step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColourCache.h"
#include "DisplayPeers.h"
#include "DisplayStateRegistry.h"
#include "DisplayTestEnvironment.h"
#include "KeyboardUNIX.h"
#include "SessionDisplayState.h"

using zvtest::DisplayTestEnvironment;

namespace {

// Index 0 is the newest colour: after pushes of 3, 6 up to 171, entry 0 gives 57 * 3 = 171 and
// entry 7 gives 50 * 3 = 150. An unfilled entry succeeds and reads as 0, so colour starts at 1 to
// show that it was written.
TEST(ColourCacheRing, FiftySevenPushesWrapOnceAndKeepTheNewestEight) {
    ColourCache cache;
    uint32_t colour = 1;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(cache.entry(i, colour));
        EXPECT_EQ(colour, 0u);
    }
    for (uint32_t c = 1; c <= 57; ++c) cache.push(c * 3);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(cache.entry(i, colour));
        EXPECT_EQ(colour, (57u - i) * 3) << i;
    }
    EXPECT_FALSE(cache.entry(8, colour));
    EXPECT_FALSE(cache.entry(-1, colour));
}

class SessionState : public ::testing::Test {
protected:
    void SetUp() override {
        DisplayStateRegistry::addRef();
        state = &DisplayStateRegistry::getInstance().getState(7);
        ASSERT_TRUE(state->createBackingStore(7));
        // Creating the store writes a journal line itself; without this the tests would count it
        // as theirs.
        env.journal()->clear();
    }
    // Runs even when an ASSERT in SetUp fails, so the reference is given back then too.
    void TearDown() override { DisplayStateRegistry::release(); }

    DisplayTestEnvironment env;
    // Points into the registry and dangles once the last reference is released.
    SessionDisplayState* state = nullptr;
};

// The merge takes the smaller left and top and the larger right and bottom: (0,0,10,10) with
// (5,-3,8,4) gives (0,-3,10,10). Flushing resets the region to its empty value, so the second
// flush adds no line.
TEST_F(SessionState, DirtyRegionIsPresentedOnceAfterAMerge) {
    state->flushDirtyRect();
    EXPECT_TRUE(env.journal()->lines().empty()) << "an empty region presents nothing";
    state->mergeDirtyRect(0, 0, 10, 10);
    state->mergeDirtyRect(5, -3, 8, 4);
    EXPECT_EQ(state->getDirtyRect(), (DisplayRect{0, -3, 10, 10}));
    state->flushDirtyRect();
    state->flushDirtyRect();
    EXPECT_EQ(env.journal()->lines(), std::vector<std::string>{"backingStore.present"});
    EXPECT_EQ(state->getDirtyRect(), (DisplayRect{32000, 32000, 0, 0}));
}

// The threshold starts at 5. A nonzero value is stored even while the mode is switched off, which
// is why 9 comes back later.
TEST_F(SessionState, SmallUpdateThresholdZeroKeepsTheStoredOne) {
    state->setSmallUpdateMode(true, 0);
    EXPECT_TRUE(state->getSmallUpdateMode());
    EXPECT_EQ(state->getSmallUpdateThreshold(), 5);
    state->setSmallUpdateMode(false, 9);
    state->setSmallUpdateMode(true, 0);
    EXPECT_EQ(state->getSmallUpdateThreshold(), 9);
}

// Two limits are probed. A side may reach 16384 but not 16385, and the area may reach 16384 * 4096
// = 8192 * 8192 = 67108864 pixels, while 8193 * 8192 is refused. A refused size must not touch the
// store, hence the empty journal.
TEST_F(SessionState, BackingStoreSizesOutsideTheLimitsAreRefused) {
    struct Size {
        int64_t w, h;
        bool allowed;
    } sizes[] = {
        {1281, 801, true}, {1, 1, true},      {16384, 4096, true},   {8192, 8192, true},  {0, 10, false},
        {10, -1, false},   {16385, 1, false}, {16384, 16384, false}, {8193, 8192, false},
    };
    for (const Size& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        env.journal()->clear();
        EXPECT_EQ(state->setRemoteDesktopSize(s.w, s.h), s.allowed);
        if (s.allowed) {
            EXPECT_EQ(env.journal()->last(),
                      "backingStore.create " + std::to_string(s.w) + " " + std::to_string(s.h) + " 7 1");
        } else {
            EXPECT_TRUE(env.journal()->lines().empty());
        }
    }
}

TEST_F(SessionState, BackingStoreIsOnePixelLargerThanTheBounds) {
    env.journal()->clear();
    // State 8 is made on first use and needs no reference of its own beyond the one from SetUp.
    DisplayStateRegistry::getInstance().getState(8).createBackingStore(8);
    EXPECT_EQ(env.journal()->last(), "backingStore.create 1281 801 8 1");
}

TEST_F(SessionState, MonitorListsStayEmptyOutsideSeamlessSessions) {
    EXPECT_EQ(state->getMonitorCount(), 0);
    state->onScreensChanged();
    EXPECT_EQ(state->getMonitorCount(), 0);
    EXPECT_EQ(env.session().monitorUpdates.load(), 0);
}

TEST_F(SessionState, LastReleaseOfTheRegistryDestroysEveryState) {
    // The count goes 2, 1, 0: the state survives the first release and the registry goes with the
    // second. From there on the fixture's state pointer must not be used.
    DisplayStateRegistry::addRef();
    DisplayStateRegistry::release();
    EXPECT_TRUE(DisplayStateRegistry::getInstance().hasState(7));
    DisplayStateRegistry::release();
    EXPECT_FALSE(DisplayStateRegistry::exists());
    DisplayStateRegistry::addRef();  // for TearDown
    EXPECT_FALSE(DisplayStateRegistry::getInstance().hasState(7));
}

// Screen changes in a seamless session: the layout goes to the host only when it changed.
TEST(SeamlessScreens, ChangedLayoutIsStoredAndSent) {
    zvtest::DisplayPeers peers(11);
    // Must be set before initialise, since the monitor list is already expected to be filled right
    // after it.
    peers.env().session().seamless = true;
    peers.initialise();
    SessionDisplayState* state = peers.client()->getSessionState();
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->getMonitorCount(), 1);
    EXPECT_EQ(state->getWorkAreas()[0], (DisplayRect{0, 25, 1920, 1080}));

    state->onScreensChanged();
    EXPECT_TRUE(peers.pair().toHost().take().empty()) << "unchanged screens send nothing";

    {
        std::lock_guard<std::mutex> guard(peers.env().displays().mutex);
        // Given as position and size; the message carries edges, so right is 1920 + 1280 = 3200
        // and bottom is -200 + 1024 = 824.
        peers.env().displays().displays.push_back({1920, -200, 1280, 1024});
    }
    state->onScreensChanged();
    // 7: count 2; (0,0,1920,1080) with work area (0,25,1920,1080), 32; (1920,-200,3200,824) twice, 32; 0.
    std::vector<uint8_t> expected = peers.header(7);
    const std::vector<uint8_t> body = zvtest::DisplayWire()
                                          .i(2)
                                          .i(0)
                                          .i(0)
                                          .i(1920)
                                          .i(1080)
                                          .i(0)
                                          .i(25)
                                          .i(1920)
                                          .i(1080)
                                          .i(32)
                                          .i(1920)
                                          .i(-200)
                                          .i(3200)
                                          .i(824)
                                          .i(1920)
                                          .i(-200)
                                          .i(3200)
                                          .i(824)
                                          .i(32)
                                          .i(0)
                                          .encode();
    expected.insert(expected.end(), body.begin(), body.end());
    // Compared as hex text so that a mismatch prints readable bytes.
    EXPECT_EQ(zvtest::toHex(peers.pair().toHost().take()), zvtest::toHex(expected));
    EXPECT_EQ(state->getMonitorCount(), 2);
    EXPECT_EQ(peers.env().session().monitorUpdates.load(), 1);

    // A failing display count keeps the stored layout.
    {
        std::lock_guard<std::mutex> guard(peers.env().displays().mutex);
        peers.env().displays().countOverride = -1;
    }
    state->onScreensChanged();
    EXPECT_EQ(state->getMonitorCount(), 2);
    EXPECT_TRUE(peers.pair().toHost().take().empty());
}

}  // namespace

namespace {

// The id and the success result do not depend on the session. The text is cut to 259 characters,
// and without a session it is not written at all, which the preset value reveals.
TEST(KeyboardLayout, UnitedStatesIdWhateverTheLayoutText) {
    zvtest::DisplayTestEnvironment env;
    struct Case {
        bool hasSession;
        std::wstring given;
        std::wstring expectedText;
    } cases[] = {
        {true, L"fr-FR", L"fr-FR"},
        {true, std::wstring(300, L'k'), std::wstring(259, L'k')},
        {false, L"fr-FR", L"left as it was"},
    };
    for (const Case& c : cases) {
        env.session().hasSession = c.hasSession;
        env.session().layoutText = c.given;
        std::wstring text = L"left as it was";
        std::wstring id;
        EXPECT_TRUE(KeyboardUNIX::getWindowsLayoutId(5, text, id));
        EXPECT_EQ(text, c.expectedText);
        EXPECT_EQ(id, L"00000409");
    }
}

}  // namespace
