// zv-test: no-leak-check
// zv-test: no-tsan
// The test host's display half drives the real display component over
// loopback under Xvfb with openbox: host windows are made, drawn, moved,
// shown, stacked and parked as the host asks, and the X screen shows it.
// Here the connection's reader thread handles the host's requests (the
// program hands them to its main thread), so the test takes turns with it:
// it pumps SDL only after a request with an answer came back.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "DisplayObjectTablesRIP.h"
#include "DisplayPlatformSDL.h"
#include "DisplayStateRegistry.h"
#include "DisplayTestEnvironment.h"
#include "InputTranslatorSDL.h"
#include "LoopbackFixtures.h"
#include "SessionDisplayState.h"
#include "TestDisplayServerHost.h"
#include "WindowAccessSDL.h"
#include "WindowViewsSDL.h"
#include "XvfbDisplay.h"
#include "gfxBackingStoreMAC.h"

// Last: X11's macros would clash with the test framework's names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr int32_t kSession = 5;

struct Shown {
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

class DisplayEndToEndX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.start(800, 600)) << x.error();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        display = XOpenDisplay(x.name().c_str());
        ASSERT_NE(display, nullptr);
        env.session().bounds = DisplayRect{0, 0, 799, 599};
        {
            std::lock_guard<std::mutex> lock(env.displays().mutex);
            env.displays().displays = {DisplayInformation::Bounds{0, 0, 800, 600}};
            env.displays().usable = DisplayInformation::Bounds{0, 0, 800, 600};
        }
        previousPlatform = DisplayPlatform::install(&platform);
        SessionDisplayState::setBackingStoreFactory(&DisplayPlatformSDL::createBackingStore);
        DisplayObjectTablesRIP::install();
        InputTranslatorSDL::instance().setWindowAccess(&WindowAccessSDL::instance());
    }
    void TearDown() override {
        host.reset();
        gfxBackingStoreMAC::setDesktopWindowSource(nullptr);
        InputTranslatorSDL::instance().setWindowAccess(nullptr);
        DisplayPlatform::install(previousPlatform);
        if (display != nullptr) XCloseDisplay(display);
        SDL_Quit();
    }

    bool connect() {
        host.reset(new TestDisplayServerHost(11));
        if (!host->ready()) return false;
        DisplayWire init;
        init.i(kSession).i(0).i(0).i(100).i(1000).i(10).i(1);
        for (int32_t v : {20, 100, 1000, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50}) init.i(v);
        init.i(-1);
        server().send(-11, init);
        return true;
    }
    TestDisplayServer& server() { return *host->server().get(); }

    // Waits until the client worked off everything sent so far, then runs
    // the main loop's part: the window events and the views' redraw.
    void settle() {
        int32_t answer = -1;
        server().ask(
            -37, DisplayWire().i(1).i(2), [&](CS_Channel& c) { answer = c.readInt(); }, kWaitMs);
        ASSERT_EQ(answer, 0);
        for (int round = 0; round < 20; ++round) {
            XSync(display, False);
            SDL_PumpEvents();
            SDL_Event e;
            while (SDL_PollEvent(&e))
                if (e.type == SDL_WINDOWEVENT) InputTranslatorSDL::instance().handleWindowEvent(e);
            WindowViewsSDL::instance().redrawPending();
            SDL_Delay(5);
        }
    }

    // A host window: made, placed, given a surface and a context, shown, filled.
    void drawWindow(int32_t id, int32_t x0, int32_t y0, int32_t w, int32_t h, uint32_t colour) {
        TestDisplayServer& s = server();
        s.send(-53, DisplayWire().i(id).i(0).i(0).i(0));
        s.send(-7, DisplayWire().pair(x0, y0, w, h));
        // A surface without a size of its own draws into the backing store under its window.
        s.send(-54, DisplayWire().i(100 + id).biased(0).biased(0).i(32));
        s.send(-9, DisplayWire());
        s.send(-12, DisplayWire().byte(1));
        s.send(-4, DisplayWire().byte(1).byte(0));
        s.send(-55, DisplayWire().i(200 + id));
        s.send(-16, DisplayWire().i(static_cast<int32_t>(colour)));
        s.send(-41, DisplayWire().pair(0, 0, w - 1, h - 1));
    }

    // The red, green and blue of a screen pixel as 0xRRGGBB.
    uint32_t screenPixel(int px, int py) {
        XSync(display, False);
        XImage* image = XGetImage(display, DefaultRootWindow(display), px, py, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0xFFFFFFFF;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    // The mapped children of the root, bottom first.
    std::vector<Shown> mapped() {
        XSync(display, False);
        std::vector<Shown> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return out;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
            out.push_back(Shown{children[i], a.x, a.y, a.width, a.height});
        }
        if (children) XFree(children);
        return out;
    }
    // Bottom-first index of the mapped window at the host's place, -1 for none.
    int stackIndexAt(int wx, int wy) {
        const std::vector<Shown> all = mapped();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].x == wx && all[i].y == wy) return static_cast<int>(i);
        return -1;
    }

    XvfbDisplay x;
    Display* display = nullptr;
    DisplayTestEnvironment env{false};
    DisplayPlatformSDL platform;
    DisplayPlatform* previousPlatform = nullptr;
    std::unique_ptr<TestDisplayServerHost> host;
};

// In the store's byte order: red 0x20, green 0xC0, blue 0x40 and red 0xD0, green 0x30, blue 0x90.
constexpr uint32_t kGreen = 0x0040C020, kPurple = 0x009030D0;
constexpr uint32_t kGreenOnScreen = 0x20C040, kPurpleOnScreen = 0xD03090;

TEST_F(DisplayEndToEndX11, SeamlessWindowsAppearDrawnStackedAndParkedAsTheHostAsks) {
    env.session().seamless = true;
    ASSERT_TRUE(connect());
    drawWindow(1, 100, 80, 200, 150, kGreen);
    drawWindow(2, 250, 200, 200, 150, kPurple);
    // A shown window without area is parked off screen at once.
    server().send(-53, DisplayWire().i(3).i(0).i(0).i(0));
    server().send(-4, DisplayWire().byte(1).byte(0));
    settle();

    EXPECT_EQ(screenPixel(110, 90), kGreenOnScreen);
    EXPECT_EQ(screenPixel(440, 340), kPurpleOnScreen);
    EXPECT_EQ(screenPixel(20, 20), 0x000000u);  // the bare root
    bool parked = false;
    for (const Shown& s : mapped()) parked = parked || (s.x == 10000 && s.width == 1 && s.height == 1);
    EXPECT_TRUE(parked);

    // The host's order, front first: 2 before 1; then 1 to the front again.
    server().send(-33, DisplayWire().i(2).i(2).i(1));
    settle();
    EXPECT_GT(stackIndexAt(250, 200), stackIndexAt(100, 80));
    EXPECT_EQ(screenPixel(260, 210), kPurpleOnScreen);  // where the two overlap
    server().send(-21, DisplayWire().i(1));
    server().send(-5, DisplayWire().i(0).i(0).byte(0));
    // Both windows draw into the one desktop image: the host repaints the one it raised.
    server().send(-22, DisplayWire().i(101));
    server().send(-23, DisplayWire().i(201));
    server().send(-41, DisplayWire().pair(0, 0, 199, 149));
    settle();
    EXPECT_GT(stackIndexAt(100, 80), stackIndexAt(250, 200));
    EXPECT_EQ(screenPixel(260, 210), kGreenOnScreen);

    // Moved: the window and its pixels follow; hidden: the window goes.
    server().send(-7, DisplayWire().pair(400, 50, 200, 150));
    settle();
    EXPECT_NE(stackIndexAt(400, 50), -1);
    server().send(-4, DisplayWire().byte(0).byte(0));
    settle();
    EXPECT_EQ(stackIndexAt(400, 50), -1);
    EXPECT_EQ(screenPixel(440, 340), kPurpleOnScreen);
}

TEST_F(DisplayEndToEndX11, TheHostsShapedCursorBecomesSDLsCursor) {
    env.session().seamless = true;
    ASSERT_TRUE(connect());
    drawWindow(1, 100, 80, 200, 150, kGreen);
    settle();
    SDL_Cursor* before = SDL_GetCursor();
    // A mask-only cursor, 16 x 16: the AND half on top (clear), the XOR half
    // below, white in its left eight columns and black elsewhere.
    server().send(-54, DisplayWire().i(30).biased(16).biased(32).i(32));
    server().send(-55, DisplayWire().i(31));
    server().send(-16, DisplayWire().i(0xFFFFFF));
    server().send(-41, DisplayWire().pair(0, 16, 7, 31));
    server().send(-57, DisplayWire().biased(9).i(30).i(-30).point(0, 0).i(14));
    server().send(-20, DisplayWire().biased(9));
    settle();
    SDL_Cursor* shaped = SDL_GetCursor();
    EXPECT_NE(shaped, before);
    EXPECT_NE(shaped, SDL_GetDefaultCursor());
    // An id the host never made falls back to the arrow.
    server().send(-20, DisplayWire().biased(77));
    settle();
    EXPECT_NE(SDL_GetCursor(), shaped);
}

TEST_F(DisplayEndToEndX11, ADesktopSessionPresentsTheDrawingInItsDesktopWindow) {
    env.session().seamless = false;
    SDL_Window* desktop =
        SDL_CreateWindow("desktop", 0, 0, 800, 600, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
    ASSERT_NE(desktop, nullptr) << SDL_GetError();
    gfxBackingStoreMAC::setDesktopWindowSource(
        [desktop](int32_t session) { return session == kSession ? desktop : nullptr; });
    ASSERT_TRUE(connect());
    DisplayWire batch;
    batch.i(100000).i(0).i(0);
    batch.i(-53).i(1).i(0).i(0).i(0);
    batch.i(-7).pair(100, 80, 200, 150);
    batch.i(-54).i(101).biased(0).biased(0).i(32);
    batch.i(-9).i(-12).byte(1).i(-4).byte(1).byte(0);
    batch.i(-55).i(201).i(-16).i(static_cast<int32_t>(kGreen));
    batch.i(-41).pair(0, 0, 199, 149);
    batch.i(-44);
    server().send(-43, batch);
    settle();
    int dx = 0, dy = 0;
    SDL_GetWindowPosition(desktop, &dx, &dy);
    EXPECT_EQ(screenPixel(dx + 110, dy + 90), kGreenOnScreen);
    EXPECT_EQ(screenPixel(dx + 20, dy + 20), 0xFFFFFFu);  // the store starts white
    host.reset();
    SDL_DestroyWindow(desktop);
}

}  // namespace
