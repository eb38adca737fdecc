/*
 * Checks that an SDL window id leads back to the WindowMAC behind it, and that exposing or
 * repainting that window fills it with pixels from its session's backing store. The fixture brings
 * up SDL video, a render session and a registry reference. The tests then make windows with
 * window() and address WindowAccessSDL by SDL id. Results are read from the window's own surface,
 * so nothing has to appear on a screen.
 */
#include "WindowAccessSDL.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "DisplayPlatformSDL.h"
#include "DisplayStateRegistry.h"
#include "RendererStandIns.h"
#include "SessionDisplayState.h"
#include "WindowMAC.h"
#include "gfxBackingStoreMAC.h"

namespace {

// The input side's window answers and repaints under the dummy driver, with
// the session's store made the way a session makes it.
class WindowAccessDummy : public ::testing::Test {
protected:
    static constexpr int32_t kSession = 62;
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        render = std::make_unique<TestRenderSession>(kSession, 0, 0, 1000, 1000);
        previous = SessionDisplayState::setBackingStoreFactory(&DisplayPlatformSDL::createBackingStore);
        DisplayStateRegistry::addRef();
    }
    void TearDown() override {
        DisplayStateRegistry::release();
        // The factory is process-wide state, so the one SetUp displaced goes back for whatever
        // runs next.
        SessionDisplayState::setBackingStoreFactory(previous);
        render.reset();
        SDL_Quit();
    }
    std::unique_ptr<WindowMAC> window(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
        auto win = std::make_unique<WindowMAC>();
        win->setSession(kSession);
        win->create(id, nullptr, nullptr, 0x4, 0);
        win->setBounds(x, y, w, h);
        return win;
    }
    // The conversion puts red in the lowest byte, and the mask drops alpha. The pitch is in bytes,
    // hence the division by 4 to step in 32-bit pixels.
    static uint32_t pixelAt(SDL_Window* w, int x, int y) {
        SDL_Surface* read = SDL_ConvertSurfaceFormat(SDL_GetWindowSurface(w), SDL_PIXELFORMAT_ABGR8888, 0);
        const uint32_t p = static_cast<const uint32_t*>(read->pixels)[y * read->pitch / 4 + x] & 0xFFFFFF;
        SDL_FreeSurface(read);
        return p;
    }
    std::unique_ptr<TestRenderSession> render;
    SessionDisplayState::BackingStoreFactory previous = nullptr;
};

TEST_F(WindowAccessDummy, FindsTheHostWindowOfAnSDLWindow) {
    auto win = window(77, 0, 0, 10, 10);
    InputWindowAccess::WindowInfo info;
    ASSERT_TRUE(WindowAccessSDL::instance().findWindow(SDL_GetWindowID(win->getSDLWindow()), info));
    EXPECT_TRUE(info.hasWindowObject);
    EXPECT_EQ(info.hostId, 77);
    // This window is made directly through SDL, so no WindowMAC stands behind it. The same info is
    // passed again to show that a failed lookup clears the earlier true.
    SDL_Window* plain = SDL_CreateWindow("", 0, 0, 4, 4, SDL_WINDOW_HIDDEN);
    EXPECT_FALSE(WindowAccessSDL::instance().findWindow(SDL_GetWindowID(plain), info));
    EXPECT_FALSE(info.hasWindowObject);
    SDL_DestroyWindow(plain);
}

TEST_F(WindowAccessDummy, ExposedWindowsAreDrawnFromTheSessionsStore) {
    auto win = window(5, 20, 10, 8, 6);
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    const uint32_t id = SDL_GetWindowID(win->getSDLWindow());

    // No store yet: nothing to draw, but the window may ask again.
    win->invalidate(0, 0, 8, 6);
    WindowAccessSDL::instance().windowEvent(id, exposed);
    EXPECT_FALSE(win->isInvalid());

    SessionDisplayState& state = DisplayStateRegistry::getInstance().getState(kSession);
    ASSERT_TRUE(state.createBackingStore(kSession));
    ASSERT_TRUE(state.resizeBackingStore(100, 80));
    auto* store = dynamic_cast<gfxBackingStoreMAC*>(state.getBackingStore());
    ASSERT_NE(store, nullptr);
    // Each pixel records its own place in the store, x in the low byte and y in the next. Both
    // fit, as the store is 100 by 80.
    for (int32_t y = 0; y < store->getHeight(); ++y)
        for (int32_t x = 0; x < store->getWidth(); ++x)
            store->getPixels()[y * store->getWidth() + x] = 0xFF000000u | (uint32_t(y) << 8) | uint32_t(x);
    SDL_FillRect(SDL_GetWindowSurface(win->getSDLWindow()), nullptr, 0);
    win->invalidate(0, 0, 8, 6);
    WindowAccessSDL::instance().windowEvent(id, exposed);
    EXPECT_FALSE(win->isInvalid());
    // The window sits at (20, 10), so its first pixel is store pixel (20, 10) and its last, (7,
    // 5), is store pixel (27, 15).
    EXPECT_EQ(pixelAt(win->getSDLWindow(), 0, 0), (10u << 8) | 20u);
    EXPECT_EQ(pixelAt(win->getSDLWindow(), 7, 5), (15u << 8) | 27u);

    // A repaint of part of the window draws only that part.
    SDL_FillRect(SDL_GetWindowSurface(win->getSDLWindow()), nullptr, 0);
    // The rectangle is relative to the window: (1, 1) lies inside and shows store pixel (21, 11),
    // while (5, 5) keeps the zero of the fill.
    WindowAccessSDL::instance().repaint(id, DisplayRect{0, 0, 2, 2});
    EXPECT_EQ(pixelAt(win->getSDLWindow(), 1, 1), (11u << 8) | 21u);
    EXPECT_EQ(pixelAt(win->getSDLWindow(), 5, 5), 0u);
}

}  // namespace
