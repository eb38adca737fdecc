// The main-loop hooks of the SDL display: the window views drawn once after a
// batch (window surface or texture), the dummy key window of seamless
// sessions, the work area the session's screens give the windows, and the
// screen observer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "DisplayPlatformSDL.h"
#include "DisplayStateRegistry.h"
#include "DisplayTestEnvironment.h"
#include "DummyKeyWindowSDL.h"
#include "ScreenObserverSDL.h"
#include "SessionDisplayState.h"
#include "WindowMAC.h"
#include "WindowViewsSDL.h"
#include "gfxBackingStoreMAC.h"

using namespace zvtest;

namespace {

// Each test runs on SDL's dummy driver with DisplayPlatformSDL installed and one reference held on
// the state registry. The tests use it through state(), which hands out a session's state with
// known pixels, and window(), which makes placed windows without a dirty part.
class WindowViews : public ::testing::Test {
protected:
    static constexpr int32_t kSession = 71;

    void SetUp() override {
        // SDL_Init reads this variable, so it has to be set first. The dummy driver needs no
        // display server.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        env.session().seamless = true;
        // The right and bottom edges count as inside: 199 and 149 give a width of 200 and a height
        // of 150.
        env.session().bounds = DisplayRect{0, 0, 199, 149};
        previousPlatform = DisplayPlatform::install(&platform);
        SessionDisplayState::setBackingStoreFactory(&DisplayPlatformSDL::createBackingStore);
        DisplayStateRegistry::addRef();
    }
    void TearDown() override {
        // The windows hold SDL windows, so they go before the registry reference, the platform and
        // SDL itself.
        windows.clear();
        DisplayStateRegistry::release();
        // This switch and currentSessionId are global; a value left by one test would reach the
        // next one.
        setUseMetal(false);
        currentSessionId = 0;
        // The installed platform is a member of the fixture and dies with it, so the earlier one
        // has to be back in place before that.
        DisplayPlatform::install(previousPlatform);
        SDL_Quit();
    }
    // The session's state with a 200 x 150 store whose pixel (x, y) is made from x and y.
    SessionDisplayState& state(int32_t session = kSession, bool withStore = true) {
        SessionDisplayState& s = DisplayStateRegistry::getInstance().getState(session);
        // The store is made and filled at the first call only; later calls return the same state
        // with its pixels untouched. With withStore false the session is left without a store.
        if (withStore && s.getBackingStore() == nullptr) {
            EXPECT_TRUE(s.createBackingStore(session));
            auto* store = dynamic_cast<gfxBackingStoreMAC*>(s.getBackingStore());
            EXPECT_NE(store, nullptr);
            // The column goes into the low byte (red) and the row into the next one (green). Both
            // stay below 256 at this size, so each pixel's value is unique: pixel (65, 65) is
            // 0xFF004141.
            for (int32_t y = 0; y < store->getHeight(); ++y)
                for (int32_t x = 0; x < store->getWidth(); ++x)
                    store->getPixels()[y * store->getWidth() + x] =
                        0xFF000000u | (uint32_t(y) << 8) | uint32_t(x);
        }
        return s;
    }
    // The fixture owns the window; the returned pointer is good until its entry leaves the vector.
    // The id is the vector's size after the push, so the first window gets 1.
    WindowMAC* window(int32_t x, int32_t y, int32_t w, int32_t h, int32_t session = kSession) {
        windows.push_back(std::make_unique<WindowMAC>());
        WindowMAC* win = windows.back().get();
        win->setSession(session);
        win->create(static_cast<int64_t>(windows.size()), nullptr, nullptr, 0x4, 0);
        win->setBounds(x, y, w, h);
        // Anything that creating and placing marked as dirty is dropped here, so isInvalid() later
        // answers only for the test's own invalidate() calls.
        win->clearInvalidate();
        return win;
    }
    // The red and green of a window-surface pixel.
    static uint32_t surfacePixel(SDL_Window* w, int x, int y) {
        // The pixel is decoded with the surface's own format, so the result does not depend on its
        // channel order. A missing surface gives 0xFFFFFFFF, which no pixel can give, as green and
        // red fill only the low 16 bits.
        SDL_Surface* s = SDL_GetWindowSurface(w);
        if (s == nullptr) return 0xFFFFFFFF;
        const uint8_t* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
        uint32_t raw = 0;
        std::memcpy(&raw, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
        uint8_t r = 0, g = 0, b = 0;
        SDL_GetRGB(raw, s->format, &r, &g, &b);
        return (uint32_t(g) << 8) | r;
    }

    DisplayTestEnvironment env{false};
    DisplayPlatformSDL platform;
    DisplayPlatform* previousPlatform = nullptr;
    std::vector<std::unique_ptr<WindowMAC>> windows;
};

TEST_F(WindowViews, PlainViewsDrawTheirDirtyPartOnceAfterTheBatch) {
    state();
    WindowMAC* w = window(50, 40, 100, 80);
    SDL_Surface* surface = SDL_GetWindowSurface(w->getSDLWindow());
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    // A black surface makes 0 mean "not drawn" in the checks below.
    SDL_FillRect(surface, nullptr, 0);
    // Two calls before the batch ends, the second part lying inside the first; one redrawPending()
    // has to serve both.
    w->invalidate(10, 20, 30, 40);
    w->invalidate(12, 22, 14, 24);
    EXPECT_TRUE(WindowViewsSDL::instance().isPending(w));
    EXPECT_EQ(surfacePixel(w->getSDLWindow(), 15, 25), 0u);  // nothing before the batch ends
    WindowViewsSDL::instance().redrawPending();
    // Window pixel (15, 25) is store pixel (65, 65); (90, 70) lies outside the dirty part.
    EXPECT_EQ(surfacePixel(w->getSDLWindow(), 15, 25), (65u << 8) | 65u);
    EXPECT_EQ(surfacePixel(w->getSDLWindow(), 90, 70), 0u);
    EXPECT_FALSE(w->isInvalid());
    EXPECT_FALSE(WindowViewsSDL::instance().isPending(w));
    // Drawn once: a second pass without new drawing leaves the surface alone.
    SDL_FillRect(surface, nullptr, 0);
    WindowViewsSDL::instance().redrawPending();
    EXPECT_EQ(surfacePixel(w->getSDLWindow(), 15, 25), 0u);
}

TEST_F(WindowViews, MetalViewsPresentThroughTheirTexture) {
    state();
    setUseMetal(true);
    WindowMAC* w = window(30, 25, 40, 30);
    w->invalidate(0, 0, 40, 30);
    WindowViewsSDL::instance().redrawPending();
    // SDL returns null for a window that has no renderer, so a result here shows that the view was
    // presented through one.
    SDL_Renderer* renderer = SDL_GetRenderer(w->getSDLWindow());
    ASSERT_NE(renderer, nullptr);
    std::vector<uint32_t> out(40 * 30);
    // In ABGR8888 red is the low byte and green the next, the layout state() writes, so the values
    // compare directly. The pitch is in bytes: 40 pixels of 4.
    ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, out.data(), 40 * 4), 0)
        << SDL_GetError();
    // A coarse grid of samples. The window's origin (30, 25) is added to each: window pixel (9, 7)
    // has to show store pixel (39, 32), which is 0x2027.
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9)
            EXPECT_EQ(out[y * 40 + x] & 0xFFFFFF, (uint32_t(y + 25) << 8) | uint32_t(x + 30))
                << x << "," << y;
    EXPECT_FALSE(w->isInvalid());
}

TEST_F(WindowViews, EveryRedrawEndsTheInvalidStateAndForgetsDestroyedWindows) {
    state(kSession + 1, false);  // no backing store
    WindowMAC* bare = window(0, 0, 10, 10, kSession + 1);
    WindowMAC* gone = window(0, 0, 10, 10, kSession + 1);
    bare->invalidate(0, 0, 5, 5);
    gone->invalidate(0, 0, 5, 5);
    // This destroys the window behind "gone", the last one pushed. The pointer dangles from here
    // on and is not used again, and the redraw must not reach it either.
    windows.pop_back();  // destroyed while it waits
    WindowViewsSDL::instance().redrawPending();
    // There is no store to draw from, yet the mark and the queue entry are cleared; otherwise the
    // window would stay pending after each batch.
    EXPECT_FALSE(bare->isInvalid());
    EXPECT_FALSE(WindowViewsSDL::instance().isPending(bare));
}

TEST_F(WindowViews, SeamlessSessionsGetADummyKeyWindow) {
    const struct {
        bool seamless;
        bool dummy;
    } cases[] = {{true, true}, {false, false}};
    int32_t session = kSession + 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seamless);
        // The flag is set before state() is called with a new session number, 82 and then 83, so
        // neither case meets a state made under the other setting.
        env.session().seamless = c.seamless;
        SessionDisplayState& s = state(++session, false);
        EXPECT_EQ(s.hasDummyKeyWindow(), c.dummy);
        EXPECT_EQ(DummyKeyWindowSDL::find(session) != nullptr, c.dummy);
        // Removing the state has to take the dummy window along; in the second case there was none
        // and find() stays null.
        DisplayStateRegistry::getInstance().removeState(session);
        EXPECT_EQ(DummyKeyWindowSDL::find(session), nullptr);
    }
}

TEST_F(WindowViews, WindowsFitTheWorkAreaOfTheSessionsFirstScreen) {
    // The first screen's usable part: 0, 25 to 1920, 1080.
    state(kSession, false);
    // Only the vertical placement is fitted: top 0 moves down to 25, and height 1200 is cut to
    // 1056, the rows 25 to 1080 with both ends counted. The left edge at -10 and the width of 2000
    // stay.
    WindowMAC* w = window(-10, 0, 2000, 1200);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w->getSDLWindow(), &x, &y);
    SDL_GetWindowSize(w->getSDLWindow(), &width, &height);
    EXPECT_EQ(std::vector<int>({x, y, width, height}), std::vector<int>({-10, 25, 2000, 1056}));
}

TEST_F(WindowViews, ScreenEventsReachTheCurrentSessionsState) {
    SDL_Event display;
    SDL_zero(display);
    display.type = SDL_DISPLAYEVENT;
    SDL_Event moved;
    SDL_zero(moved);
    moved.type = SDL_WINDOWEVENT;
    moved.window.event = SDL_WINDOWEVENT_DISPLAY_CHANGED;
    // This is a copy of the display-changed event with another window event code, so the pair
    // shows that the code decides and not the type alone.
    SDL_Event exposed = moved;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    SDL_Event key;
    SDL_zero(key);
    key.type = SDL_KEYDOWN;
    const struct {
        const SDL_Event* event;
        bool change;
    } cases[] = {{&display, true}, {&moved, true}, {&exposed, false}, {&key, false}};
    SessionDisplayState& s = state(kSession, false);
    // The observer acts on the current session, so its id has to be set before the first event.
    currentSessionId = kSession;
    int screens = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event->type);
        EXPECT_EQ(ScreenObserverSDL::isScreenChange(*c.event), c.change);
        // A second screen each time: a changed layout that only the observer's call reads.
        {
            // The list of displays is shared under this mutex, so it is held just for the push and
            // released before the observer runs.
            std::lock_guard<std::mutex> lock(env.displays().mutex);
            env.displays().displays.push_back(DisplayInformation::Bounds{1920 * screens, 0, 800, 600});
        }
        ++screens;
        const int before = env.session().monitorUpdates;
        ScreenObserverSDL::instance().screenChanged(*c.event);
        EXPECT_EQ(env.session().monitorUpdates - before, c.change ? 1 : 0);
        // The layout grows in each round, so an equal count means the state has read it again. The
        // count goes to 2 and 3 for the first two events, then stays at 3 while screens goes on to
        // 4 and 5.
        EXPECT_EQ(s.getMonitorCount() == screens, c.change);
    }
}

}  // namespace
