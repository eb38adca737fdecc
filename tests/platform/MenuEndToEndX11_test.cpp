// zv-test: no-leak-check
// zv-test: no-tsan
// Under Xvfb with openbox: the test host makes a window with a menu and sends
// its items with request 5; clicks made with xdotool in the client's menu bar
// open the window's items and pick one, and the host receives its window
// command.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "DialogButton.h"
#include "DialogFonts.h"
#include "DialogTable.h"
#include "DialogWindow.h"
#include "DisplayObjectTablesRIP.h"
#include "DisplayPlatformSDL.h"
#include "DisplayTestEnvironment.h"
#include "LoopbackFixtures.h"
#include "MenuBarWindowSDL.h"
#include "TestDisplayServerHost.h"
#include "WindowMenuBarSDL.h"
#include "XvfbDisplay.h"

// Last: X11's macros would clash with the test framework's names.
#include <SDL_syswm.h>

// SDL's X11 back end keeps process-wide allocations until exit, as in the
// other X tests; the menu paths run leak-checked on the dummy driver. The
// dialog windows under X bring up Mesa's own render threads, which
// ThreadSanitizer cannot follow, as in the other X dialog tests.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;

// Pumps SDL's events to the dialog kit until the condition holds.
template <class F>
bool pumpUntil(F condition) {
    for (int i = 0; i < 2000; ++i) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) DialogWindow::dispatchEvent(e);
        if (condition()) return true;
        SDL_Delay(5);
    }
    return condition();
}

void pumpFor(uint32_t ms) {
    const uint32_t end = SDL_GetTicks() + ms;
    while (!SDL_TICKS_PASSED(SDL_GetTicks(), end)) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) DialogWindow::dispatchEvent(e);
        SDL_Delay(5);
    }
}

std::string xWindowOf(DialogWindow* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (w == nullptr || !SDL_GetWindowWMInfo(w->sdlWindow(), &info)) return "";
    return std::to_string(info.info.x11.window);
}

// A left click at a point of the dialog window.
bool clickAt(const XvfbDisplay& x, DialogWindow* w, int px, int py) {
    const std::string xid = xWindowOf(w);
    if (xid.empty()) return false;
    const std::string sx = std::to_string(px);
    const std::string sy = std::to_string(py);
    const char* click[] = {"xdotool",  "mousemove", "--sync", "--window", xid.c_str(),
                           sx.c_str(), sy.c_str(),  "click",  "1",        nullptr};
    return x.run(click) == 0;
}

// The middle of a table's row (the header takes the first line).
bool clickRow(const XvfbDisplay& x, DialogTable* table, int row) {
    const SDL_Rect r = table->pixelRect();
    return clickAt(x, table->window(), r.x + 20, r.y + (row + 1) * DialogTable::kRowHeight + 9);
}

size_t countOf(const TestDisplayServer& server, CS_RequestId id, int64_t first, int64_t second) {
    size_t n = 0;
    for (const DisplayServerRequest& r : server.received())
        if (r.id == id && r.values.size() >= 2 && r.values[0] == first && r.values[1] == second) ++n;
    return n;
}

DisplayWire insertion(int32_t position, int32_t itemType, int32_t command, const std::wstring& text) {
    DisplayWire w;
    const bool hasText = itemType == 0;
    w.i(7).i(position).i(0x400).i(hasText ? 0x10 : 0).i(itemType).i(0).i(command).i(0);
    w.i(static_cast<int32_t>(text.size())).i(hasText ? 1 : 0);
    if (hasText) w.utf(text);
    return w;
}

TEST(MenuEndToEndX11, AnItemPickedInTheMenuBarReachesTheHost) {
    XvfbDisplay x;
    if (!x.start()) GTEST_SKIP() << x.error();
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

    {
        DisplayTestEnvironment env(false);
        env.session().seamless = true;
        DisplayPlatformSDL platform;
        DisplayPlatform* previous = DisplayPlatform::install(&platform);
        DisplayObjectTablesRIP::install();
        {
            TestDisplayServerHost host(11);
            ASSERT_TRUE(host.ready());
            TestDisplayServer& server = *host.server().get();
            DisplayWire init;
            init.i(5).i(0).i(0).i(100).i(1000).i(10).i(1);
            for (int32_t v : {20, 100, 1000, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50}) init.i(v);
            init.i(-1);
            server.send(-11, init);

            // The host's window with a menu, its title and three items. The
            // client's reader thread runs them; the test waits for the echo of
            // -34 before it touches SDL again.
            server.send(-53, DisplayWire().i(7).i(0).i(0x8).i(0));
            server.send(-18, DisplayWire().i(0x4).biased(6).utf(L"Report"));
            server.send(5, insertion(0, 0, 0x20, L"&Open"));
            server.send(5, insertion(1, 2048, 0, L""));
            server.send(5, insertion(2, 0, 0xF060, L"Close"));
            server.send(-34, DisplayWire().i(1));
            ASSERT_TRUE(server.waitFor(-34, 1, kWaitMs));

            MenuBarWindowSDL* bar = WindowMenuBarSDL::presenter();
            ASSERT_NE(bar, nullptr);
            ASSERT_TRUE(bar->isShown());
            ASSERT_NE(bar->windowsButton(), nullptr);
            pumpFor(200);  // the bar maps and draws

            const SDL_Rect button = bar->windowsButton()->pixelRect();
            ASSERT_TRUE(clickAt(x, bar->bar(), button.x + button.w / 2, button.y + button.h / 2));
            ASSERT_TRUE(pumpUntil([&] { return bar->windowsList() != nullptr; }));
            ASSERT_EQ(bar->windowsList()->rowCount(), 1u);
            EXPECT_EQ(bar->windowsList()->row(0).first, "Report");
            pumpFor(200);

            ASSERT_TRUE(clickRow(x, bar->windowsList(), 0));
            ASSERT_TRUE(pumpUntil([&] { return bar->itemsList() != nullptr; }));
            ASSERT_EQ(bar->itemsList()->rowCount(), 3u);
            EXPECT_EQ(bar->itemsList()->row(0).first, "Open");
            pumpFor(200);

            // The host's close item: window command 0xFFFE for window 7.
            ASSERT_TRUE(clickRow(x, bar->itemsList(), 2));
            const bool arrived = pumpUntil([&] { return countOf(server, 2, 7, 0xFFFE) >= 1; });
            if (!arrived)
                for (const DisplayServerRequest& r : server.received())
                    ADD_FAILURE() << r.id << " " << (r.values.size() > 1 ? r.values[0] : 0) << " "
                                  << (r.values.size() > 1 ? r.values[1] : 0);
            ASSERT_TRUE(arrived);
            for (const DisplayServerRequest& r : server.received())
                if (r.id == 2 && r.values.size() >= 2 && r.values[1] == 0xFFFE) {
                    EXPECT_EQ(r.values, (std::vector<int64_t>{7, 0xFFFE, 0}));
                }
            // The separator is no item: a click on it sends nothing.
            ASSERT_TRUE(clickRow(x, bar->itemsList(), 1));
            pumpFor(200);
            size_t commands = 0;
            for (const DisplayServerRequest& r : server.received()) commands += r.id == 2 ? 1 : 0;
            EXPECT_EQ(commands, 1u);
        }
        WindowMenuBarSDL::reset();
        DisplayPlatform::install(previous);
    }
    DialogFonts::closeAll();
    SDL_Quit();
}

}  // namespace
