// zv-test: no-leak-check
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "DummyKeyWindowSDL.h"
#include "RendererStandIns.h"
#include "WindowMAC.h"
#include "XvfbDisplay.h"
#include "ZManagerSDL.h"
#include "gfxBackingStoreMAC.h"

// SDL's X11 driver keeps process-wide allocations until exit, as in the
// other X tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// Gives the X id of an SDL window, or 0, which is no window in X, when SDL has no X11 data for it.
// The display is written only on success, so callers start with a null pointer.
Window xWindow(SDL_Window* w, Display** display = nullptr) {
    SDL_SysWMinfo info;
    // SDL requires the version to be filled in before the call; it tells which layout of the
    // structure the caller was built with.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    if (display) *display = info.info.x11.display;
    return info.info.x11.window;
}

// The position of each window among the root's children, bottom first.
int stackIndex(Display* d, Window w) {
    // XSync waits until the server has handled the requests sent so far, so the tree read next
    // includes the latest restacking.
    XSync(d, False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // X lists children from bottom to top, so a larger index is nearer the front. The result is -1
    // when the query fails or the window is not a direct child of the root.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return -1;
    int index = -1;
    for (unsigned int i = 0; i < count; ++i)
        if (children[i] == w) index = static_cast<int>(i);
    // Xlib allocates the list and the caller frees it; the pointer is null when there are no
    // children.
    if (children) XFree(children);
    return index;
}

// Reads from the root window, so the result is what the screen shows at that place, including the
// windows above the root. Real pixels are masked to 24 bits, so they never equal the failure value
// 0xFFFFFFFF.
uint32_t screenPixel(Display* d, int x, int y) {
    XSync(d, False);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return p;
}

// Each test gets its own X server, SDL on its x11 driver and one session of the size of the
// screen. The windows are real ones, and the tests ask the server itself about stacking, pixels
// and focus.
class WindowsX11 : public ::testing::Test {
protected:
    static constexpr int32_t kSession = 83;
    void SetUp() override {
        // The server has to run before SDL_Init, which connects to it. A failed assertion here
        // ends SetUp, and gtest then skips the test body but still runs TearDown.
        ASSERT_TRUE(x_.start(800, 600)) << x_.error();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        session_ = std::make_unique<TestRenderSession>(kSession, 0, 0, 800, 600);
    }
    void TearDown() override {
        // The reverse of SetUp: windows before the session and SDL, and the server last, as SDL's
        // connection depends on it.
        windows_.clear();
        session_.reset();
        SDL_Quit();
        x_.stop();
    }
    // Makes, places and shows a window, so that it is on the screen when the test goes on. The map
    // owns it under its id, and a second call with the same id would destroy the earlier window.
    WindowMAC* make(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
        auto win = std::make_unique<WindowMAC>();
        win->setSession(kSession);
        win->create(id, nullptr, nullptr, 0, 0);
        win->setBounds(x, y, w, h);
        win->show(true, false);
        win->showPending();
        WindowMAC* raw = win.get();
        windows_[id] = std::move(win);
        return raw;
    }
    // Unknown ids give null. The function holds the fixture's address, so it must not be used
    // after the fixture is gone.
    ZManager::WindowLookup lookup() {
        return [this](int64_t id) -> AbstractWindow* {
            auto it = windows_.find(static_cast<int32_t>(id));
            return it == windows_.end() ? nullptr : it->second.get();
        };
    }
    XvfbDisplay x_;
    std::unique_ptr<TestRenderSession> session_;
    std::map<int32_t, std::unique_ptr<WindowMAC>> windows_;
};

TEST_F(WindowsX11, StackingFollowsTheHostsOrder) {
    WindowMAC* a = make(1, 50, 50, 200, 150);
    WindowMAC* b = make(2, 100, 100, 200, 150);
    Display* d = nullptr;
    const Window xa = xWindow(a->getSDLWindow(), &d);
    const Window xb = xWindow(b->getSDLWindow());
    ASSERT_NE(xa, 0u);
    ZManagerSDL order;
    order.init(kSession, lookup());
    // The first id appended is the frontmost one.
    order.append(1);
    order.append(2);
    order.apply();  // 1 in front
    EXPECT_GT(stackIndex(d, xa), stackIndex(d, xb));
    const int64_t backToFront[] = {2, 1};
    // This hands over a whole new order, and its first entry, 2, ends in front.
    order.load(backToFront, 2);
    order.apply();  // 2 in front
    EXPECT_GT(stackIndex(d, xb), stackIndex(d, xa));
    order.moveToFront(1);
    order.apply();
    EXPECT_GT(stackIndex(d, xa), stackIndex(d, xb));
}

TEST_F(WindowsX11, WindowsAreDrawnWhereTheHostPutsThemAndParkedWithoutArea) {
    gfxBackingStoreMAC store;
    ASSERT_TRUE(store.create(800, 600, kSession, true));
    // Row and column are cut to their low bytes, so the pattern repeats after 256 pixels; the
    // sampled point (130, 100) lies below that.
    for (int32_t y = 0; y < 600; ++y)
        for (int32_t x = 0; x < 800; ++x)
            store.getPixels()[y * 800 + x] = 0xFF000000u | (uint32_t(y & 0xFF) << 8) | uint32_t(x & 0xFF);
    WindowMAC* w = make(1, 120, 90, 100, 80);
    Display* d = nullptr;
    ASSERT_NE(xWindow(w->getSDLWindow(), &d), 0u);
    // Override-redirect windows keep the host's place.
    int fx = 0, fy = 0;
    SDL_GetWindowPosition(w->getSDLWindow(), &fx, &fy);
    EXPECT_EQ(fx, 120);
    EXPECT_EQ(fy, 90);
    store.drawWindowImage(w->getSDLWindow(), 0, 0, 100, 80);
    // The X pixel layout differs from the store's byte order: compare channels.
    auto channels = [](uint32_t p) {
        return std::vector<uint32_t>{(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF};
    };
    // Screen point (130, 100) is pixel (10, 10) of a window placed at (120, 90), well inside the
    // 100 x 80 area just drawn.
    const uint32_t p = screenPixel(d, 130, 100);
    // Store pixel (130, 100): red 130, green 100, blue 0.
    EXPECT_EQ(channels(p), (std::vector<uint32_t>{130, 100, 0})) << std::hex << p;

    // With a width of 0 the window is put at x 10000, far outside the 800 pixels of the screen,
    // and still reports itself visible.
    WindowMAC* parked = make(2, 300, 40, 0, 300);
    SDL_GetWindowPosition(parked->getSDLWindow(), &fx, &fy);
    EXPECT_EQ(fx, 10000);
    EXPECT_TRUE(parked->isVisible());
}

}  // namespace

namespace {

TEST_F(WindowsX11, FocusReachesAnUnmanagedWindow) {
    WindowMAC* a = make(1, 10, 10, 100, 100);
    WindowMAC* b = make(2, 200, 10, 100, 100);
    Display* d = nullptr;
    const Window xb = xWindow(b->getSDLWindow(), &d);
    // The first window takes the focus before the second, so the last call has to move it and not
    // just set it.
    a->setFocus();
    b->setFocus();
    // The display is SDL's own connection, so this also sends requests still waiting in its buffer
    // before the focus is asked for.
    XSync(d, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, xb);
    EXPECT_EQ(WindowMAC::getFocusWindow(kSession), b);
}

}  // namespace

namespace {

TEST_F(WindowsX11, TheDummyWindowTakesTheKeyboardWhenItsHolderGoes) {
    // The dummy window has to exist before the focus holder is destroyed, as it is the one to take
    // over.
    DummyKeyWindowSDL dummy(kSession);
    WindowMAC* a = make(1, 10, 10, 100, 100);
    Display* d = nullptr;
    ASSERT_NE(xWindow(a->getSDLWindow(), &d), 0u);
    a->setFocus();
    // SDL learns of the focus from X's events.
    for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != a->getSDLWindow(); ++i) {
        // Up to 200 rounds of 5 ms, about a second in all; the assertion after the loop fails if
        // the focus has not arrived by then.
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    ASSERT_EQ(SDL_GetKeyboardFocus(), a->getSDLWindow());
    // Erasing the entry destroys the window, and its pointer is not used afterwards. The display
    // stays open, as it belongs to SDL and not to the window.
    windows_.erase(1);
    XSync(d, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, xWindow(dummy.getSDLWindow()));
    // The dummy window holds X's focus but is not reported as the session's focus window.
    EXPECT_EQ(WindowMAC::getFocusWindow(kSession), nullptr);
}

}  // namespace
