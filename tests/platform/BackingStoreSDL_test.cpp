/*
 * Checks the pixel store behind a session's desktop and the ways its content reaches a window: the
 * desktop window's surface, a remote window's surface and a texture renderer. The tests paint each
 * store pixel with its own coordinates, so a pixel read back tells which store position it came
 * from. Window bounds choose the part shown, and drawing is also expected to end the window's
 * invalid state. SDL runs on its dummy video driver, so no display is needed.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RendererStandIns.h"
#include "SurfacePixels.h"
#include "TexturePresenterSDL.h"
#include "WindowMAC.h"
#include "gfxBackingStoreMAC.h"
#include "renderer/RenderSessionRegistry.h"

namespace {

// One vector lets a single comparison cover all four edges and print them together on failure.
std::vector<int64_t> edges(const RenderRect& r) { return {r.left, r.top, r.right, r.bottom}; }

TEST(SurfacePixels, AreWhiteAndLimited) {
    // Four bytes per pixel: 2 * 4 gives a pitch of 8, and two such rows give 16 bytes.
    SurfacePixels two = allocateSurfacePixels(2, 2);
    ASSERT_NE(two.pixels, nullptr);
    EXPECT_EQ(two.length, 16);
    EXPECT_EQ(two.pitch, 8);
    const std::vector<uint8_t> white(16, 0xFF);
    EXPECT_EQ(std::memcmp(two.pixels.get(), white.data(), 16), 0);
    // Both the side and the area are limited. 16385 by 1 fails on its side alone; 16384 by 4096 is
    // the largest area at 256 MiB, and one more row is refused. The last case has 2^60 pixels, a
    // product that would wrap to 0 in 32 bits.
    const struct {
        int64_t w, h;
        bool ok;
    } cases[] = {
        {0, 10, false},       {10, 0, false},  {16385, 1, false}, {16384, 4096, true},
        {16384, 4097, false}, {-1, -1, false}, {1, 1, true},      {0x40000000LL, 0x40000000LL, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        // Only decide on the size for the largest case; do not keep 256 MiB.
        if (c.ok && c.w * c.h > 1000000) continue;
        EXPECT_EQ(allocateSurfacePixels(c.w, c.h).pixels != nullptr, c.ok);
    }
}

class BackingStoreDummy : public ::testing::Test {
protected:
    static constexpr int32_t kSession = 61;
    void SetUp() override {
        // Has to come before SDL_Init, which reads the variable to pick the video driver.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        session = std::make_unique<TestRenderSession>(kSession, 0, 0, 1000, 1000);
    }
    void TearDown() override {
        // The source is static and outlives the test. Left in place, its lambda would hand the
        // next test a window that has been destroyed.
        gfxBackingStoreMAC::setDesktopWindowSource(nullptr);
        session.reset();
        SDL_Quit();
    }
    // A store whose pixel at (x, y) is a colour made from x and y.
    void paint(gfxBackingStoreMAC& store) {
        // The pixel at x 9, y 12 becomes 0xFF000C09. Each coordinate has one byte to itself, so
        // this stays unambiguous for stores up to 256 pixels a side.
        for (int32_t y = 0; y < store.getHeight(); ++y)
            for (int32_t x = 0; x < store.getWidth(); ++x)
                store.getPixels()[y * store.getWidth() + x] = 0xFF000000u | (uint32_t(y) << 8) | uint32_t(x);
    }
    // The bounds are desktop coordinates and may lie partly or wholly outside the store. The
    // caller owns the window and must let it go before SDL_Quit runs in TearDown.
    std::unique_ptr<WindowMAC> window(int32_t x, int32_t y, int32_t w, int32_t h) {
        auto win = std::make_unique<WindowMAC>();
        win->setSession(kSession);
        win->create(5, nullptr, nullptr, 0x4, 0);
        win->setBounds(x, y, w, h);
        return win;
    }
    std::unique_ptr<TestRenderSession> session;
};

TEST_F(BackingStoreDummy, CreateFillsWhiteAndMarksTheWholeStore) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(800, 600, kSession, true));
    ASSERT_TRUE(store.hasPixels());
    // 800 * 600 pixels at four bytes each.
    const std::vector<uint8_t> white(1920000, 0xFF);
    EXPECT_EQ(std::memcmp(store.getPixels(), white.data(), white.size()), 0);
    ASSERT_FALSE(session->dirty.empty());
    EXPECT_EQ(edges(session->dirty.back()), (std::vector<int64_t>{0, 0, 800, 600}));
    // A marker that a fill with white would wipe out. The second create passes false and has to
    // keep it, yet still mark the whole store as dirty.
    store.getPixels()[7] = 0x01020304;
    // Emptied so that the rectangle found below can only come from the second create.
    session->dirty.clear();
    ASSERT_TRUE(store.create(800, 600, kSession, false));
    EXPECT_EQ(store.getPixels()[7], 0x01020304u);
    EXPECT_EQ(edges(session->dirty.back()), (std::vector<int64_t>{0, 0, 800, 600}));
    // A size beyond the limit is refused and the store stays as it was.
    EXPECT_FALSE(store.create(20000, 10, kSession, true));
    EXPECT_EQ(store.getWidth(), 800);
}

TEST_F(BackingStoreDummy, PresentNeedsTheSessionsDesktopWindow) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(40, 30, kSession, true));
    paint(store);
    store.present();  // no desktop window: nothing happens
    SDL_Window* desktop = SDL_CreateWindow("d", 0, 0, 40, 30, SDL_WINDOW_HIDDEN);
    // Answers for this session only; another id gets no window, which present treats like having
    // no source.
    gfxBackingStoreMAC::setDesktopWindowSource(
        [desktop](int32_t s) { return s == kSession ? desktop : nullptr; });
    store.present();
    SDL_Surface* shown = SDL_GetWindowSurface(desktop);
    ASSERT_NE(shown, nullptr);
    // The window surface has whatever pixel format the driver chose, so it is brought into the
    // layout that paint uses before reading.
    SDL_Surface* read = SDL_ConvertSurfaceFormat(shown, SDL_PIXELFORMAT_ABGR8888, 0);
    ASSERT_NE(read, nullptr);
    const auto* px = static_cast<const uint32_t*>(read->pixels);
    // The pitch is in bytes and may include padding, so it is divided by 4 to step through whole
    // pixels. Alpha is masked off because a window surface need not keep it.
    EXPECT_EQ(px[(12 * read->pitch / 4) + 9] & 0xFFFFFF, (12u << 8) | 9u);
    SDL_FreeSurface(read);
    SDL_DestroyWindow(desktop);
}

TEST_F(BackingStoreDummy, WindowSurfacePathDrawsTheWindowsPart) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(100, 80, kSession, true));
    paint(store);
    // Partly left of the desktop: only the part inside the store is drawn,
    // at its own place in the window.
    auto win = window(-10, 20, 30, 20);
    SDL_Surface* target = SDL_GetWindowSurface(win->getSDLWindow());
    ASSERT_NE(target, nullptr);
    // Starts from black, so a pixel that was not drawn reads as 0.
    SDL_FillRect(target, nullptr, 0);
    store.drawWindowImage(win->getSDLWindow(), 0, 0, 30, 20);
    EXPECT_FALSE(win->isInvalid());
    SDL_Surface* read = SDL_ConvertSurfaceFormat(target, SDL_PIXELFORMAT_ABGR8888, 0);
    ASSERT_NE(read, nullptr);
    auto at = [read](int x, int y) {
        return static_cast<const uint32_t*>(read->pixels)[y * read->pitch / 4 + x] & 0xFFFFFF;
    };
    EXPECT_EQ(at(9, 0), 0u);                // left of the store
    // The window begins at desktop x -10, y 20. Window column 10 is therefore store column 0 and
    // window row 0 is store row 20; in the same way (29, 19) shows store (19, 39).
    EXPECT_EQ(at(10, 0), (20u << 8) | 0u);  // store column 0, row 20
    EXPECT_EQ(at(29, 19), (39u << 8) | 19u);
    SDL_FreeSurface(read);
}

TEST_F(BackingStoreDummy, EveryRepaintEndsTheInvalidState) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(50, 50, kSession, true));
    auto win = window(200, 200, 10, 10);  // outside the store
    win->invalidate(0, 0, 10, 10);
    // At 200, 200 the window shares nothing with the 50 by 50 store, so there is nothing to copy.
    // The invalid mark must go all the same, or the window would count as needing a repaint for
    // good.
    store.drawWindowImage(win->getSDLWindow(), 0, 0, 10, 10);
    EXPECT_FALSE(win->isInvalid());
    // Never created, so it has no pixels to draw from.
    gfxBackingStoreMAC empty;
    win->invalidate(0, 0, 10, 10);
    empty.drawWindowImage(win->getSDLWindow(), 0, 0, 10, 10);
    EXPECT_FALSE(win->isInvalid());
}

TEST_F(BackingStoreDummy, UpdateWindowInvalidatesTheWholeRemoteWindowOnly) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(50, 50, kSession, true));
    auto win = window(0, 0, 10, 10);
    // Cleared first, so that the invalid state and the pending redraw can only come from
    // updateWindow.
    win->clearInvalidate();
    store.updateWindow(win->getSDLWindow());
    EXPECT_TRUE(win->isInvalid());
    EXPECT_TRUE(win->isRedrawPending());
    // Made directly through SDL, with no WindowMAC behind it.
    SDL_Window* other = SDL_CreateWindow("o", 0, 0, 5, 5, SDL_WINDOW_HIDDEN);
    store.updateWindow(other);  // not a remote window: nothing to do
    SDL_DestroyWindow(other);
}

TEST_F(BackingStoreDummy, TexturePresenterReadsBackTheStoresPart) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(120, 90, kSession, true));
    paint(store);
    auto win = window(30, 25, 40, 30);
    // The software renderer needs no graphics hardware, which the dummy driver could not offer.
    TexturePresenterSDL presenter(win->getSDLWindow(), SDL_RENDERER_SOFTWARE);
    ASSERT_NE(presenter.getRenderer(), nullptr) << SDL_GetError();
    EXPECT_FLOAT_EQ(presenter.getScale(), 1.0f);
    // Drops what creating and moving the window may have left, so the invalid area is exactly the
    // one set next.
    win->clearInvalidate();
    win->invalidate(0, 0, 40, 30);
    ASSERT_TRUE(presenter.present(store));
    std::vector<uint32_t> out(40 * 30);
    ASSERT_EQ(
        SDL_RenderReadPixels(presenter.getRenderer(), nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), 40 * 4),
        0);
    // Samples every seventh row and ninth column. The window sits at 30, 25, so its first pixel
    // must read 0x191E: row 25 in the upper byte, column 30 in the lower.
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9)
            EXPECT_EQ(out[y * 40 + x] & 0xFFFFFF, (uint32_t(y + 25) << 8) | uint32_t(x + 30))
                << x << "," << y;
    // Nothing new invalidated: the second frame draws nothing.
    EXPECT_FALSE(presenter.present(store));
}

}  // namespace
