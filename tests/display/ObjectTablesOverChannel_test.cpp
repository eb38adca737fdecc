// The host's display-server half drives the real object tables over an
// in-memory channel; the pixels land in the session's backing store.
#include <gtest/gtest.h>

#include "DisplayClient.h"
#include "DisplayObjectTablesRIP.h"
#include "DisplayPeers.h"
#include "DisplayPlatformStandIns.h"
#include "SessionDisplayState.h"
#include "TestHostTree.h"
#include "renderer/AbstractgfxSurface.h"

using namespace zvtest;

namespace {

class OverChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment of the peers installed its own factories; these replace them for the test.
        DisplayObjectTablesRIP::install();
        // Both replacements have to precede initialise, which creates the tables and the store
        // through them.
        SessionDisplayState::setBackingStoreFactory(&StandInDisplayPlatform::makeBackingStore);
        peers.env().session().bounds = DisplayRect{0, 0, 63, 63};
        // The pointer is static, so a store left by an earlier test could otherwise pass the check
        // below.
        StandInDisplayPlatform::lastStore = nullptr;
        peers.initialise();
        ASSERT_NE(StandInDisplayPlatform::lastStore, nullptr);
        tables = dynamic_cast<DisplayObjectTablesRIP*>(
            peers.client()->getSessionState()->getDisplayObjectTables());
        ASSERT_NE(tables, nullptr);
    }

    // Declared before peers, so it is built first and destroyed last, after the objects that peers
    // own.
    StandInDisplayPlatform platform;
    DisplayPeers peers{11, false};
    DisplayObjectTablesRIP* tables = nullptr;
};

TEST_F(OverChannel, FillOnTheScreenPaintsTheBackingStore) {
    PixelArrayBackingStore& store = *StandInDisplayPlatform::lastStore;
    // The fill value differs from the black that the context paints, so untouched pixels can be
    // told from painted ones.
    std::fill_n(store.getPixels(), static_cast<size_t>(store.getWidth()) * store.getHeight(), 0x12345678u);
    peers.send(-55, hexBytes("0C"));
    ASSERT_NE(tables->findGraphics(12), nullptr);
    // Context 12 (the current one) on surface 0, the screen: rectangle 10, 20, 30, 40.
    peers.send(-41, hexBytes("25 54 2A 54"));
    EXPECT_EQ(store.at(15, 25), 0xFF000000u);
    EXPECT_EQ(store.at(0, 0), 0x12345678u);
    EXPECT_EQ(store.at(50, 50), 0x12345678u);
    EXPECT_EQ(peers.failures(), 0);
}

// Each request starts with the id in hexadecimal: 0A is window 10, 08 surface 8, 0B palette 11 and
// 0C context 12. The context goes first, then the surface, then the window; the palette stays in
// its table.
TEST_F(OverChannel, ObjectsComeAndGoByTheHostsIds) {
    peers.send(-53, hexBytes("0A 00 00 00"));
    peers.send(-54, hexBytes("08 24 4A 20"));
    peers.send(-58, hexBytes("0B"));
    peers.send(-55, hexBytes("0C"));
    EXPECT_NE(tables->findWindow(10), nullptr);
    ASSERT_NE(tables->findSurface(8), nullptr);
    EXPECT_EQ(tables->findSurface(8)->getWidth(), 100);
    EXPECT_NE(tables->findPalette(11), nullptr);
    EXPECT_NE(tables->findGraphics(12), nullptr);
    peers.send(-49, hexBytes("0C"));
    peers.send(-48, hexBytes("08"));
    peers.send(-47, hexBytes("0A"));
    EXPECT_EQ(tables->findGraphics(12), nullptr);
    EXPECT_EQ(tables->findSurface(8), nullptr);
    EXPECT_EQ(tables->findWindow(10), nullptr);
    // Leaving the table is not enough: the window object itself must have been destroyed.
    EXPECT_EQ(platform.liveWindows, 0);
    EXPECT_EQ(peers.failures(), 0);
}

}  // namespace
