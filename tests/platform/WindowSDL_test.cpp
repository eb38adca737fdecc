/*
 * Pins down how WindowSDL and WindowMAC turn window operations into SDL window state and queued
 * events, and how an overlay's upward coordinates become window rows. Most tests make a window,
 * perform an operation and compare SDL's position, size or flags, or the window's own values, with
 * a table. Where events are compared, the queue is drained first, because creating a window
 * already posts some. SDL is started and stopped around each window test, so windows and events do
 * not carry over.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ClientSessionMap.h"
#include "DialogFonts.h"
#include "Session_c.h"
#include "WindowMAC.h"
#include "WindowOperationSDL.h"
#include "renderer/PixelArray.h"
#include "renderer/gfxSurfaceRIP.h"

namespace {

// The window events in the queue, as short names: "55:1", "shown", "hidden", ...
std::vector<std::string> drainWindowEvents() {
    // Empties the whole queue and drops events of other kinds. The window id is not looked at, so
    // events of the menu bar's window appear in the list too. In a "55" entry, the number after
    // the colon is data1: 1 opens an operation's bracket and 0 closes it.
    std::vector<std::string> out;
    SDL_PumpEvents();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type != SDL_WINDOWEVENT) continue;
        if (e.window.event == WindowOperationSDL::kEventId)
            out.push_back("55:" + std::to_string(e.window.data1));
        else if (e.window.event == SDL_WINDOWEVENT_SHOWN)
            out.push_back("shown");
        else if (e.window.event == SDL_WINDOWEVENT_HIDDEN)
            out.push_back("hidden");
        else if (e.window.event == SDL_WINDOWEVENT_EXPOSED)
            out.push_back("exposed");
    }
    return out;
}

class WindowDummy : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override {
        // A window with a menu brought up the menu bar, whose text opened fonts.
        DialogFonts::closeAll();
        SDL_Quit();
    }
    // The session is set before create(), because it decides whether an SDL window is made at all:
    // a windowless session 4 gets none.
    std::unique_ptr<WindowMAC> make(int32_t flags) {
        auto w = std::make_unique<WindowMAC>();
        w->setSession(4);
        w->create(77, nullptr, nullptr, flags, 0);
        return w;
    }
};

// Two create flags act independently. Without 0x4 the SDL window gains 0x40000, and 0x8 gives it a
// menu, so 0xC has the menu but not the extra SDL flag.
TEST_F(WindowDummy, CreateFlagsAndWindowData) {
    const struct {
        int32_t createFlags;
        uint32_t sdl;
        bool menu;
        // The SDL window, then the menu set-up, each in its own bracket; the
        // first window with a menu brings up the menu bar.
        std::vector<std::string> events;
    } cases[] = {
        {0x4, 0x18, false, {"55:1", "55:0", "55:1", "55:0"}},
        {0x0, 0x40018, false, {"55:1", "55:0", "55:1", "55:0"}},
        {0xC, 0x18, true, {"55:1", "55:0", "55:1", "shown", "55:0"}},
        {0x8, 0x40018, true, {"55:1", "55:0", "55:1", "shown", "55:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.createFlags);
        drainWindowEvents();  // the last window's menu bar going away
        auto w = make(c.createFlags);
        ASSERT_NE(w->getSDLWindow(), nullptr);
        // Only the bits of 0x40018 are compared; other flags that SDL sets by itself do not matter
        // here.
        EXPECT_EQ(SDL_GetWindowFlags(w->getSDLWindow()) & 0x40018u, c.sdl);
        EXPECT_EQ(w->hasMenu(), c.menu);
        EXPECT_EQ(WindowSDL::fromSDLWindow(w->getSDLWindow()), w.get());
        // The window data holds a pointer to the id, not the id itself, so the number it points to
        // has to stay alive as long as anyone may look it up.
        auto* id = static_cast<int32_t*>(SDL_GetWindowData(w->getSDLWindow(), "Window Id"));
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(*id, 77);
        EXPECT_EQ(drainWindowEvents(), c.events);
    }
}

TEST_F(WindowDummy, OperationsAreBracketedAndMovesAreNot) {
    auto w = make(0x4);
    drainWindowEvents();
    // One window goes through all the cases in order, and each relies on the state left by the one
    // before. Showing only marks the window, and showPending() does the work. The first hide comes
    // after the focus case and so has two brackets; the second hide finds nothing to hide and no
    // focus to give back, which leaves one empty bracket.
    const struct {
        const char* name;
        void (*op)(WindowMAC&);
        std::vector<std::string> events;
    } cases[] = {
        {"move", [](WindowMAC& x) { x.setBounds(10, 20, 30, 40); }, {}},
        {"show with area waits for drawing", [](WindowMAC& x) { x.show(true, false); }, {}},
        {"first drawing shows", [](WindowMAC& x) { x.showPending(); }, {"55:1", "shown", "55:0"}},
        {"focus", [](WindowMAC& x) { x.setFocus(); }, {"55:1", "55:0"}},
        // Once the window holds the focus, showing and hiding give it back (a second bracket).
        {"hide", [](WindowMAC& x) { x.show(false, false); }, {"55:1", "hidden", "55:0", "55:1", "55:0"}},
        {"hide again", [](WindowMAC& x) { x.show(false, false); }, {"55:1", "55:0"}},
        {"minimise", [](WindowMAC& x) { x.setMinimized(1); }, {"55:1", "55:0"}},
        {"minimise twice", [](WindowMAC& x) { x.setMinimized(1); }, {}},
        {"restore", [](WindowMAC& x) { x.setMinimized(0); }, {"55:1", "55:0"}},
        {"resize", [](WindowMAC& x) { x.setBounds(10, 20, 50, 60); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.op(*w);
        EXPECT_EQ(drainWindowEvents(), c.events);
    }
}

TEST_F(WindowDummy, AWindowlessSessionGetsNoSDLWindowAndOnlyStoresItsValues) {
    // The map has to exist before the session is added, and the session has to be in it before the
    // window is created, or create() would not find it windowless.
    createClientSessionMap();
    Session_c session;
    session.windowless = 1;
    addClientSession(4, &session);
    drainWindowEvents();
    auto w = make(0xC);
    EXPECT_EQ(w->getSDLWindow(), nullptr);
    w->setBounds(10, 20, 30, 40);
    w->show(true, false);
    w->setFocus();
    EXPECT_EQ(w->getX(), 10);
    EXPECT_EQ(w->getY(), 20);
    EXPECT_EQ(w->getWidth(), 30);
    EXPECT_TRUE(w->isVisible());
    // Nothing appears on screen.
    std::vector<std::string> events = drainWindowEvents();
    // The drain covers everything since before create(), and the flags asked for a menu, so this
    // also shows that no menu bar came up. Other events are left open.
    EXPECT_EQ(std::count(events.begin(), events.end(), "shown"), 0);
    // Taken down in reverse: the window while its session is still registered, then the session,
    // then the map.
    w.reset();
    removeClientSession(4);
    destroyClientSessionMap();
}

// With a width of 0 the SDL window becomes 1 by 1 at x 10000. Its y stays 50, and the window
// object still reports the x it was given, 100. Showing it posts the events at once, whereas a
// window with area waits for its first drawing.
TEST_F(WindowDummy, AWindowWithoutAreaIsParkedAndShownAtOnce) {
    auto w = make(0x4);
    w->setBounds(100, 50, 0, 300);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w->getSDLWindow(), &x, &y);
    SDL_GetWindowSize(w->getSDLWindow(), &width, &height);
    EXPECT_EQ(x, 10000);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(w->getX(), 100);
    drainWindowEvents();
    w->show(true, false);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(drainWindowEvents(), (std::vector<std::string>{"55:1", "shown", "55:0"}));
}

TEST_F(WindowDummy, AWindowLeavesTheParkingPlaceWhenItGainsArea) {
    struct Bounds {
        int64_t x, y, w, h;
    };
    // In the two-step cases x and y stay the same and only the width changes. Code that moved the
    // SDL window only on a change of the requested position would leave it parked at 10000, or
    // fail to park it.
    const struct {
        const char* name;
        std::vector<Bounds> steps;
        std::vector<int> expected;  // SDL's x, y, width, height
    } cases[] = {
        {"made without area, then given it in place", {{0, 0, 200, 100}}, {0, 0, 200, 100}},
        {"parked, then given area in place", {{100, 50, 0, 300}, {100, 50, 200, 300}}, {100, 50, 200, 300}},
        {"losing its area in place", {{100, 50, 200, 300}, {100, 50, 0, 300}}, {10000, 50, 1, 1}},
    };
    // The same table runs against plain WindowSDL and against WindowMAC, as both must park and
    // unpark alike.
    for (bool refined : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (refined ? " (refined)" : ""));
            std::unique_ptr<WindowSDL> w =
                refined ? std::unique_ptr<WindowSDL>(make(0x4)) : std::unique_ptr<WindowSDL>(new WindowSDL());
            if (!refined) w->create(5, nullptr, nullptr, 0x4, 0);
            for (const Bounds& b : c.steps) w->setBounds(b.x, b.y, b.w, b.h);
            int x = 0, y = 0, width = 0, height = 0;
            SDL_GetWindowPosition(w->getSDLWindow(), &x, &y);
            SDL_GetWindowSize(w->getSDLWindow(), &width, &height);
            EXPECT_EQ((std::vector<int>{x, y, width, height}), c.expected);
        }
    }
}

// The work area's right and bottom are inclusive: rows 30 to 630 make a height of 601. The first
// window exceeds the area on all four sides, and only its y and height are changed; x -10 and
// width 820 stay. The second starts at x 5, inside the left edge, so nothing is fitted.
TEST_F(WindowDummy, AWindowLargerThanTheWorkAreaIsFittedToIt) {
    WindowMAC::setWorkArea(4, WindowMAC::Rect{0, 30, 800, 630});
    auto w = make(0x4);
    w->setBounds(-10, 0, 820, 700);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(w->getSDLWindow(), &x, &y);
    SDL_GetWindowSize(w->getSDLWindow(), &width, &height);
    EXPECT_EQ(x, -10);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(width, 820);
    EXPECT_EQ(height, 601);
    // Not larger on every side: left as asked.
    w->setBounds(5, 0, 820, 700);
    SDL_GetWindowPosition(w->getSDLWindow(), &x, &y);
    EXPECT_EQ(y, 0);
    // The work area is kept by session number, not by window, so it would otherwise still apply to
    // later tests that use session 4.
    WindowMAC::setWorkArea(4, WindowMAC::Rect{0, 0, -1, -1});
}

TEST_F(WindowDummy, InvalidateCollectsTheDirtyRectangle) {
    auto w = make(0x4);
    w->setBounds(0, 0, 100, 100);
    // Drops whatever creating and sizing the window collected, so that the rectangle below comes
    // from one call alone.
    w->clearInvalidate();
    w->invalidate(10, 20, 30, 40);
    // The arguments are edges, not a size, and the area grows a little: 10 to 30 becomes 9 to 32
    // and 20 to 40 becomes 19 to 42. The dirty rectangle includes its last column, so 9 to 32 is
    // 24 columns, the width of the redraw rectangle.
    const WindowMAC::Rect view = w->getRedrawRect();
    EXPECT_EQ(view.left, 9);
    EXPECT_EQ(view.right - view.left, 24);
    EXPECT_EQ(view.bottom - view.top, 24);
    EXPECT_TRUE(w->isRedrawPending());
    const WindowMAC::Rect d = w->getDirtyRect();
    EXPECT_EQ((std::vector<int64_t>{d.left, d.top, d.right, d.bottom}),
              (std::vector<int64_t>{9, 19, 32, 42}));
    // Clamped to the window's last column and row.
    w->invalidate(0, 0, 100, 100);
    const WindowMAC::Rect c = w->getDirtyRect();
    EXPECT_EQ((std::vector<int64_t>{c.left, c.top, c.right, c.bottom}), (std::vector<int64_t>{0, 0, 99, 99}));
    w->clearInvalidate();
    EXPECT_FALSE(w->isInvalid());
    // Empty is marked by a special low value and not by 0, since 0 is a valid left edge.
    EXPECT_EQ(w->getDirtyRect().left, WindowMAC::kEmptyLow);
}

// An expose event is posted only when a valid window turns invalid. Whoever handles it must call
// clearInvalidate(), or later calls to invalidate() stay silent.
TEST_F(WindowDummy, PlainInvalidatePostsOneExposeUntilCleared) {
    WindowSDL w;
    w.create(3, nullptr, nullptr, 0x4, 0);
    drainWindowEvents();
    w.invalidate(0, 0, 1, 1);  // still invalid since construction
    EXPECT_TRUE(drainWindowEvents().empty());
    w.clearInvalidate();
    w.invalidate(0, 0, 1, 1);
    w.invalidate(0, 0, 1, 1);
    EXPECT_EQ(drainWindowEvents(), (std::vector<std::string>{"exposed"}));
}

// Only the mask's colour bits count: 0xFF000000 is clear despite its top byte, so 0x00ABCDEF is
// kept and made opaque as 0xFFABCDEF. Where the mask is white, the pixel becomes 0, whatever its
// colour was.
TEST_F(WindowDummy, IconKeepsColourWhereTheMaskIsClear) {
    auto w = make(0x4);
    gfxSurfaceRIP colour, mask;
    ASSERT_TRUE(colour.createSurface(2, 1, 32));
    ASSERT_TRUE(mask.createSurface(2, 1, 32));
    PixelArray c, m;
    ASSERT_TRUE(colour.getPixelArray(c));
    ASSERT_TRUE(mask.getPixelArray(m));
    c.pixels[0] = 0x00123456;
    c.pixels[1] = 0x00ABCDEF;
    m.pixels[0] = 0x00FFFFFF;
    m.pixels[1] = 0xFF000000;
    w->setIcon(&colour, &mask);
    EXPECT_EQ(w->getIconWidth(), 2);
    EXPECT_EQ(w->getIconPixels(), (std::vector<uint32_t>{0, 0xFFABCDEF}));
    w->setIcon(nullptr, nullptr);
    EXPECT_TRUE(w->getIconPixels().empty());
}

}  // namespace

#include "OverlayWindowSDL.h"

namespace {

// An overlay's y counts up from the lower edge to the rectangle's bottom, so the window row is
// overlay height minus y minus height: 600 - 100 - 10 = 490. The x and the size pass through
// unchanged.
TEST(OverlayFrame, TurnsUpwardCoordinatesIntoWindowRows) {
    const struct {
        int64_t overlayHeight, x, y, w, h;
        OverlayWindowSDL::Rect expected;
    } cases[] = {
        {600, 10, 0, 50, 40, {10, 560, 50, 40}},  // on the lower edge
        {600, 0, 560, 20, 40, {0, 0, 20, 40}},    // on the upper edge
        {600, 5, 100, 10, 10, {5, 490, 10, 10}},
    };
    for (const auto& c : cases) {
        const OverlayWindowSDL::Rect r = OverlayWindowSDL::toWindowRect(c.overlayHeight, c.x, c.y, c.w, c.h);
        EXPECT_EQ((std::vector<int64_t>{r.x, r.y, r.width, r.height}),
                  (std::vector<int64_t>{c.expected.x, c.expected.y, c.expected.width, c.expected.height}));
    }
}

}  // namespace
