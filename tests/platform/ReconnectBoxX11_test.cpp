// zv-test: no-leak-check
// zv-test: no-tsan
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "DialogKit.h"
#include "MainLoop.h"
#include "MainThreadExecutor.h"
#include "MainThreadRequests.h"
#include "ReconnectBox.h"
#include "ReconnectBoxViewSDL.h"
#include "UiBackEndSDL.h"
#include "XvfbDisplay.h"

// Last: it brings the X11 macros.
#include <SDL_syswm.h>

// SDL's X11 back end leaves its DBus connection and input-method allocations
// behind when it quits; the kit's own paths run leak-checked on the dummy
// driver in DialogKit_test.

namespace {

// The reconnect box on a real X server with a window manager.
class ReconnectBoxX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x_.start()) << x_.error();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        previous_ = UiBackEnd::install(&ui_);
        ASSERT_TRUE(MainLoop::registerEvents(ui_));
    }
    void TearDown() override {
        showReconnectBox(0, nullptr, nullptr, 0);
        UiBackEnd::install(previous_);
        DialogFonts::closeAll();
        SDL_Quit();
        x_.stop();
    }

    ReconnectBoxViewSDL* view() {
        return static_cast<ReconnectBoxViewSDL*>(ReconnectBox::instance().getView());
    }

    XvfbDisplay x_;
    UiBackEndSDL ui_;
    UiBackEnd* previous_ = nullptr;
};

TEST_F(ReconnectBoxX11Test, LayoutAndFonts) {
    showReconnectBox(1, "The connection to host was dropped. Trying to reconnect...", nullptr, 0);
    ReconnectBoxViewSDL* v = view();
    ASSERT_NE(v, nullptr);
    DialogWindow* w = v->window();
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w->sdlWindow(), &width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 130);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(std::string(SDL_GetWindowTitle(w->sdlWindow())), ReconnectBox::title());

    // Frames are given from the lower left; the button sits 15 points above the bottom.
    SDL_Rect b = v->button()->pixelRect();
    EXPECT_EQ(b.x, 285);
    EXPECT_EQ(b.y, 130 - 15 - 40);
    EXPECT_EQ(b.w, 100);
    EXPECT_EQ(b.h, 40);
    EXPECT_EQ(v->button()->title(), "Cancel");
    EXPECT_EQ(v->button()->identifier(), "CANCEL");

    // Without Arial the text is set in the system font.
    EXPECT_EQ(DialogFonts::familyOf(DialogFonts::get("Arial", 14)), "DejaVu Sans");
}

// One real click: xdotool presses the Cancel button while the main loop runs.
TEST_F(ReconnectBoxX11Test, ClickOnCancelStoresTheLimit) {
    std::atomic<int32_t> counter{1};
    showReconnectBox(1, "Trying to reconnect...", &counter, 5);
    ReconnectBoxViewSDL* v = view();
    ASSERT_NE(v, nullptr);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(v->window()->sdlWindow(), &info));
    std::string window = std::to_string(static_cast<unsigned long>(info.info.x11.window));
    SDL_Rect b = v->button()->pixelRect();
    std::string cx = std::to_string(b.x + b.w / 2);
    std::string cy = std::to_string(b.y + b.h / 2);

    std::atomic<bool> clicked{false};
    std::thread user([&] {
        // Wait until the window manager has mapped the box, then click inside the button.
        const char* sync[] = {"xdotool",       "search", "--sync",
                              "--onlyvisible", "--name", SDL_GetWindowTitle(v->window()->sdlWindow()),
                              nullptr};
        std::string found;
        x_.run(sync, &found);
        const char* click[] = {"xdotool",  "mousemove", "--sync", "--window", window.c_str(),
                               cx.c_str(), cy.c_str(),  "click",  "1",        nullptr};
        EXPECT_EQ(x_.run(click), 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (counter.load() != 5 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        clicked = counter.load() == 5;
        postQuitRequest();
    });
    MainLoop::run(ui_, 0, nullptr);
    user.join();
    SDL_Init(SDL_INIT_VIDEO);
    EXPECT_TRUE(clicked.load());
    EXPECT_EQ(counter.load(), 5);
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->button()->title(), "Canceling");
    EXPECT_FALSE(view()->button()->isEnabled());
}

}  // namespace
