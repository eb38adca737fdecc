// zv-test: no-tsan
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ConnectionDialogSDL.h"
#include "ConnectionHostFieldSDL.h"
#include "ConnectionMACSDL.h"
#include "DialogKit.h"
#include "MainLoop.h"
#include "MainThreadRequests.h"
#include "TempHome.h"
#include "UiBackEndSDL.h"
#include "XvfbDisplay.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZV_LEAK_CHECKS_OFF() __lsan_disable()
#define ZV_LEAK_CHECKS_ON() __lsan_enable()
#else
#define ZV_LEAK_CHECKS_OFF()
#define ZV_LEAK_CHECKS_ON()
#endif

namespace {

const char* const kArgv[] = {"/opt/zentrova/client", nullptr};

// The host-address dialog on a real X server: the session side shows it
// through UI request 1, the main loop builds the window, xdotool types.
class ConnectionDialogX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // X11, D-Bus and fontconfig keep what they allocate for the life of the
        // process; the dialog's own code runs leak-checked in the model's tests.
        ZV_LEAK_CHECKS_OFF();
        ASSERT_TRUE(x_.start()) << x_.error();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        previous_ = UiBackEnd::install(&ui_);
        ASSERT_TRUE(MainLoop::registerEvents(ui_));
        MainLoop::setConnectionDialogHandler(&ConnectionDialogSDL::instance());
    }
    void TearDown() override {
        MainLoop::setConnectionDialogHandler(nullptr);
        UiBackEnd::install(previous_);
        DialogFonts::closeAll();
        SDL_Quit();
        x_.stop();
        ZV_LEAK_CHECKS_ON();
    }

    zvtest::TempHome home_;
    XvfbDisplay x_;
    UiBackEndSDL ui_;
    UiBackEnd* previous_ = nullptr;
};

TEST_F(ConnectionDialogX11Test, TypedHostAndReturnConnect) {
    ConnectionMACSDL dialog;
    std::atomic<bool> shown{false};
    std::thread session([&] {
        dialog.prepare(kArgv);
        dialog.show();
        shown = true;
        postQuitRequest();
    });
    std::thread user([&] {
        // The search can fail while windows come and go on a busy server: ask again.
        const char* search[] = {"xdotool", "search", "--onlyvisible", "--name", "Connect to Host", nullptr};
        std::string found;
        for (int i = 0; i < 200 && (x_.run(search, &found) != 0 || found.empty()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (found.empty()) {
            ADD_FAILURE() << "the dialog window did not appear";
            postQuitRequest();
            return;
        }
        const std::string window = found.substr(0, found.find('\n'));
        // A click into the host field gives the window the focus first. Keys sent
        // before it has the focus are lost on a loaded machine (and the dialog would
        // wait for ever), so the click is repeated until the focus is there.
        const char* click[] = {"xdotool", "mousemove", "--sync", "--window", window.c_str(),
                               "255",     "33",        "click",  "1",        nullptr};
        const char* focus[] = {"xdotool", "getwindowfocus", nullptr};
        bool focused = false;
        for (int i = 0; i < 100 && !focused; ++i) {
            EXPECT_EQ(x_.run(click), 0);
            std::string focusedWindow;
            x_.run(focus, &focusedWindow);
            focused = focusedWindow.substr(0, focusedWindow.find('\n')) == window;
            if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(focused) << "the dialog window never took the focus";
        const char* type[] = {"xdotool", "type", "--delay", "20", " host.example ", nullptr};
        EXPECT_EQ(x_.run(type), 0);
        const char* tab[] = {"xdotool", "key", "Tab", nullptr};
        EXPECT_EQ(x_.run(tab), 0);
        const char* enter[] = {"xdotool", "key", "Return", nullptr};
        EXPECT_EQ(x_.run(enter), 0);
        // A dialog that missed the keys fails the test instead of holding it.
        for (int i = 0; i < 400 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!shown) {
            ADD_FAILURE() << "the dialog did not answer the keys";
            postQuitRequest();
        }
    });
    MainLoop::run(ui_, 0, nullptr);
    // Without a window the showing never ended: end it here, on the main thread.
    if (!shown.load()) dialog.cancel();
    user.join();
    session.join();
    SDL_Init(SDL_INIT_VIDEO);
    EXPECT_TRUE(shown.load());
    EXPECT_TRUE(dialog.isAccepted());
    // Tab left the field and inserted nothing; Return then acted as Connect.
    EXPECT_EQ(dialog.getHost(), "host.example");
    EXPECT_EQ(zvtest::TempHome::read(home_.path() + "/.client/lastServer"), "host.example");
    EXPECT_EQ(ConnectionDialogSDL::instance().window(), nullptr);
}

TEST_F(ConnectionDialogX11Test, LayoutAndTheRememberedHost) {
    ConnectionMACSDL dialog;
    dialog.prepare(kArgv);
    {
        FILE* file = std::fopen(dialog.getLastServerPath().c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("remembered\nsecond line", file);
        std::fclose(file);
    }
    dialog.prepare(kArgv);
    ConnectionDialogSDL::instance().buildConnectionDialog(&dialog);
    DialogWindow* w = ConnectionDialogSDL::instance().window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(w->sdlWindow())), "Connect to Host");
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w->sdlWindow(), &width, &height);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 100);
    // Frames from the lower left: the buttons sit 10 points above the bottom.
    const struct {
        const char* id;
        SDL_Rect pixels;
    } buttons[] = {{"CANCEL", {70, 65, 100, 25}}, {"CONNECT", {230, 65, 100, 25}}};
    for (const auto& b : buttons) {
        DialogControl* c = w->find(b.id);
        ASSERT_NE(c, nullptr) << b.id;
        SDL_Rect r = c->pixelRect();
        EXPECT_EQ(r.x, b.pixels.x) << b.id;
        EXPECT_EQ(r.y, b.pixels.y) << b.id;
        EXPECT_EQ(r.w, b.pixels.w) << b.id;
        EXPECT_EQ(r.h, b.pixels.h) << b.id;
    }
    ConnectionHostFieldSDL* field = ConnectionDialogSDL::instance().hostField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "remembered");
    EXPECT_EQ(w->firstResponder(), field);

    // The close box counts as Cancel.
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = w->windowId();
    EXPECT_TRUE(DialogWindow::dispatchEvent(close));
    EXPECT_EQ(ConnectionDialogSDL::instance().window(), nullptr);
    EXPECT_FALSE(dialog.isAccepted());
    EXPECT_FALSE(dialog.isWindowOpen());
}

TEST_F(ConnectionDialogX11Test, KeysOfTheHostField) {
    ConnectionMACSDL dialog;
    ConnectionDialogSDL::instance().buildConnectionDialog(&dialog);
    ConnectionHostFieldSDL* field = ConnectionDialogSDL::instance().hostField();
    ASSERT_NE(field, nullptr);
    auto key = [](SDL_Keycode sym, uint16_t mod = 0) {
        SDL_KeyboardEvent k{};
        k.type = SDL_KEYDOWN;
        k.keysym.sym = sym;
        k.keysym.mod = mod;
        return k;
    };
    field->setText(
        "a\x1c"
        "b\bc");
    EXPECT_TRUE(field->keyDown(key(SDLK_LEFT)));
    EXPECT_EQ(field->text(), "ab\bc");
    EXPECT_TRUE(field->keyDown(key(SDLK_BACKSPACE)));
    EXPECT_EQ(field->text(), "ab");  // the 0x08 went, then the last character
    EXPECT_TRUE(field->keyDown(key(SDLK_c, KMOD_LCTRL)));
    EXPECT_EQ(std::string(SDL_GetClipboardText()), "ab");
    EXPECT_TRUE(field->keyDown(key(SDLK_x, KMOD_LCTRL)));
    EXPECT_EQ(field->text(), "");
    EXPECT_TRUE(field->keyDown(key(SDLK_v, KMOD_LCTRL)));
    EXPECT_EQ(field->text(), "ab");
    EXPECT_TRUE(field->keyDown(key(SDLK_a)));  // typed text arrives as text input only
    EXPECT_EQ(field->text(), "ab");
    field->setText(" x\t ");
    EXPECT_TRUE(field->keyDown(key(SDLK_TAB)));
    EXPECT_EQ(field->text(), " x ");
    EXPECT_EQ(ConnectionDialogSDL::instance().window()->firstResponder(), nullptr);
    field->setText("h\rost ");
    EXPECT_TRUE(field->keyDown(key(SDLK_RETURN)));
    EXPECT_TRUE(dialog.isAccepted());
    EXPECT_EQ(dialog.getHost(), "host");
    EXPECT_EQ(ConnectionDialogSDL::instance().window(), nullptr);
}

}  // namespace
