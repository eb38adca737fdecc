// Keys typed and clicks made with xdotool in a seamless SDL window under Xvfb
// reach the test host's display half over loopback as key, mouse and window
// requests, in order.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DisplayStateRegistry.h"
#include "DisplayTestEnvironment.h"
#include "InputTranslatorSDL.h"
#include "InputWindowAccess.h"
#include "LoopbackFixtures.h"
#include "TestDisplayServerHost.h"
#include "XvfbDisplay.h"

// Last: X11's macros would clash with the test framework's names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

// SDL's X11 back end leaves its DBus connection behind when it quits; the
// translation's own paths run leak-checked on the dummy driver.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1\nleak:libSDL2\nleak:libX11"; }

using namespace zvtest;

namespace {

constexpr uint32_t kWaitMs = 10000;

// One program window with host id 7; focus and Shift answers from SDL.
class OneWindow : public InputWindowAccess {
public:
    uint32_t sdlId = 0;
    bool findWindow(uint32_t id, WindowInfo& info) override {
        if (id != sdlId) return false;
        info = WindowInfo{true, 7, false};
        return true;
    }
};

void dispatch(InputTranslatorSDL& translator, const SDL_Event& e) {
    switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        case SDL_TEXTEDITING:
        case SDL_TEXTINPUT:
            translator.handleKeyboardEvent(e);
            break;
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEWHEEL:
            translator.handleMouseEvent(e);
            break;
        case SDL_WINDOWEVENT:
            translator.handleWindowEvent(e);
            break;
        default:
            break;
    }
}

// Pumps SDL's events into the translator until the condition holds.
template <class F>
bool pumpUntil(InputTranslatorSDL& translator, F condition) {
    for (int i = 0; i < 2000; ++i) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) dispatch(translator, e);
        if (condition()) return true;
        SDL_Delay(5);
    }
    return condition();
}

std::vector<DisplayServerRequest> ofIds(const std::vector<DisplayServerRequest>& all) {
    std::vector<DisplayServerRequest> out;
    for (const DisplayServerRequest& r : all)
        if (r.id == -1 || r.id == 1 || r.id == 2) out.push_back(r);
    return out;
}

size_t countOf(const TestDisplayServer& server, CS_RequestId id, int64_t first, int64_t second) {
    size_t n = 0;
    for (const DisplayServerRequest& r : server.received())
        if (r.id == id && r.values.size() >= 2 && r.values[0] == first && r.values[1] == second) ++n;
    return n;
}

TEST(InputEndToEndX11, TypedKeysClicksAndFocusReachTheHost) {
    XvfbDisplay x;
    if (!x.start()) GTEST_SKIP() << x.error();
    unsetenv("SDL_VIDEODRIVER");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();

    {
        DisplayTestEnvironment env;
        env.session().seamless = true;
        env.session().keyboardMode = 1;
        TestDisplayServerHost host(11);
        ASSERT_TRUE(host.ready());
        TestDisplayServer& server = *host.server().get();
        DisplayWire init;
        init.i(5).i(0).i(0).i(100).i(1000).i(10).i(1);
        for (int32_t v : {20, 100, 1000, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50}) init.i(v);
        init.i(-1);
        server.send(-11, init);
        // The backing store is made last: the session's state is complete then.
        ASSERT_TRUE(eventually([&] {
            for (const std::string& line : env.journal()->lines())
                if (line == "backingStore.create 1281 801 5 1") return true;
            return false;
        }));

        SDL_Window* window = SDL_CreateWindow("input", 100, 100, 200, 150, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        OneWindow windows;
        windows.sdlId = SDL_GetWindowID(window);
        InputTranslatorSDL translator(&windows);
        translator.resetKeyboardState();
        SDL_StartTextInput();
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
        const std::string xid = std::to_string(info.info.x11.window);

        const char* focus[] = {"xdotool", "windowactivate", "--sync", xid.c_str(), nullptr};
        x.run(focus);
        ASSERT_TRUE(pumpUntil(translator, [&] { return countOf(server, 2, 7, 0xFFF7) >= 1; }));

        const char* type[] = {"xdotool", "type", "--delay", "20", "ab", nullptr};
        ASSERT_EQ(x.run(type), 0);
        const char* click[] = {"xdotool", "mousemove", "--window", xid.c_str(), "20",
                               "30",      "click",     "1",        nullptr};
        ASSERT_EQ(x.run(click), 0);
        int wx = 0;
        int wy = 0;
        SDL_GetWindowPosition(window, &wx, &wy);
        const int64_t px = wx + 20;
        const int64_t py = wy + 30;
        // Until the button's release: the moves there may come more than once.
        const auto released = [&] {
            for (const DisplayServerRequest& r : server.received())
                if (r.id == 1 && r.values.size() >= 3 && r.values[0] == px && r.values[1] == py &&
                    r.values[2] == 4)
                    return true;
            return false;
        };
        const bool arrived =
            pumpUntil(translator, [&] { return countOf(server, -1, 0x3042, 2) >= 1 && released(); });
        if (!arrived)
            for (const DisplayServerRequest& r : server.received())
                ADD_FAILURE() << r.id << " " << (r.values.size() > 2 ? r.values[0] : 0) << " "
                              << (r.values.size() > 2 ? r.values[1] : 0) << " "
                              << (r.values.size() > 2 ? r.values[2] : 0);
        ASSERT_TRUE(arrived);

        // a and b as keys (mode 1) from their text, in order; then the left button
        // at the window's point on the screen, after a move there.
        std::vector<std::vector<int64_t>> keys;
        std::vector<std::vector<int64_t>> buttons;
        std::string trace;
        bool movedThere = false;
        bool buttonBeforeMove = false;
        bool keyAfterButton = false;
        for (const DisplayServerRequest& r : ofIds(server.received())) {
            trace += std::to_string(r.id);
            for (size_t k = 0; k < 3 && k < r.values.size(); ++k) trace += " " + std::to_string(r.values[k]);
            trace += "; ";
            if (r.id == -1) {
                keys.push_back({r.values[0], r.values[1]});
                keyAfterButton = keyAfterButton || !buttons.empty();
            } else if (r.id == 1 && r.values[2] == 1) {
                movedThere = movedThere || (r.values[0] == px && r.values[1] == py);
            } else if (r.id == 1) {
                buttons.push_back({r.values[0], r.values[1], r.values[2]});
                buttonBeforeMove = buttonBeforeMove || !movedThere;
            }
        }
        SCOPED_TRACE(trace);
        const std::vector<std::vector<int64_t>> expectedKeys = {
            {0x1E41, 0}, {0x1E41, 2}, {0x3042, 0}, {0x3042, 2}};
        const std::vector<std::vector<int64_t>> expectedButtons = {{px, py, 2}, {px, py, 4}};
        EXPECT_EQ(keys, expectedKeys);
        EXPECT_EQ(buttons, expectedButtons);
        EXPECT_TRUE(movedThere);
        EXPECT_FALSE(buttonBeforeMove);
        EXPECT_FALSE(keyAfterButton);

        // Another program's window takes the focus: the host hears the deactivation.
        Display* other = XOpenDisplay(x.name().c_str());
        ASSERT_NE(other, nullptr);
        const Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 400, 400, 50, 50, 0, 0, 0);
        XMapWindow(other, w);
        XFlush(other);
        const std::string otherId = std::to_string(w);
        const char* away[] = {"xdotool", "windowactivate", "--sync", otherId.c_str(), nullptr};
        x.run(away);
        EXPECT_TRUE(pumpUntil(translator, [&] { return countOf(server, 2, 7, 0xFFF8) >= 1; }));
        XDestroyWindow(other, w);
        XCloseDisplay(other);
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
}

}  // namespace
