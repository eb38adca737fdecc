// zv-test: no-tsan
#include <SDL.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "CertFixtures.h"
#include "CertificateDlgMacSDL.h"
#include "CertificateViewerSDL.h"
#include "DialogKit.h"
#include "MainLoop.h"
#include "MainThreadRequests.h"
#include "SecurityAlertSDL.h"
#include "SecurityDlgMacSDL.h"
#include "UiBackEndSDL.h"
#include "XvfbDisplay.h"
#include "zvCD_SecurityMsgCourierMacSDL.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define ZV_LEAK_CHECKS_OFF() __lsan_disable()
#define ZV_LEAK_CHECKS_ON() __lsan_enable()
#else
#define ZV_LEAK_CHECKS_OFF()
#define ZV_LEAK_CHECKS_ON()
#endif

namespace {

// The security alert and the certificate viewer on a real X server, clicked
// with xdotool.
class SecurityAlertX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        // X11 and fontconfig keep what they allocate for the life of the
        // process; the models run leak-checked in their own tests.
        ZV_LEAK_CHECKS_OFF();
        ASSERT_TRUE(x_.start()) << x_.error();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        previous_ = UiBackEnd::install(&ui_);
        ASSERT_TRUE(MainLoop::registerEvents(ui_));
        MainLoop::setSecurityAlertHandler(&SecurityAlertSDL::instance());
        stream_ = std::tmpfile();
        ASSERT_NE(stream_, nullptr);
        X509_print_fp(stream_, zvtest::CertFixtures::instance().otherName().cert.get());
        std::fflush(stream_);
        checks_.issuerValid = true;
        checks_.certificateText = stream_;
    }
    void TearDown() override {
        MainLoop::setSecurityAlertHandler(nullptr);
        UiBackEnd::install(previous_);
        if (stream_ != nullptr) std::fclose(stream_);
        DialogFonts::closeAll();
        SDL_Quit();
        x_.stop();
        ZV_LEAK_CHECKS_ON();
    }

    // Handles this thread's SDL events until done answers true; false when
    // that did not happen within the bound.
    bool pumpUntil(const std::function<bool()>& done) {
        const Uint32 deadline = SDL_GetTicks() + 20000;
        while (!done()) {
            if (SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) return false;
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 10)) DialogWindow::dispatchEvent(event);
        }
        return true;
    }

    // The X id of the visible window with exactly this title.
    std::string findWindow(const std::string& title) {
        const std::string pattern = "^" + title + "$";
        const char* search[] = {"xdotool", "search",        "--sync", "--onlyvisible",
                                "--name",  pattern.c_str(), nullptr};
        std::string found;
        EXPECT_EQ(x_.run(search, &found), 0) << title;
        return found.substr(0, found.find('\n'));
    }

    // The same without waiting: empty while no such window shows.
    std::string searchWindow(const std::string& title) {
        const std::string pattern = "^" + title + "$";
        const char* search[] = {"xdotool", "search", "--onlyvisible", "--name", pattern.c_str(), nullptr};
        std::string found;
        x_.run(search, &found);
        return found.substr(0, found.find('\n'));
    }

    void click(const std::string& window, int x, int y) {
        const std::string xs = std::to_string(x);
        const std::string ys = std::to_string(y);
        const char* move[] = {"xdotool", "mousemove", "--window", window.c_str(),
                              "--sync",  xs.c_str(),  ys.c_str(), nullptr};
        EXPECT_EQ(x_.run(move), 0);
        const char* press[] = {"xdotool", "click", "1", nullptr};
        EXPECT_EQ(x_.run(press), 0);
    }

    XvfbDisplay x_;
    UiBackEndSDL ui_;
    UiBackEnd* previous_ = nullptr;
    FILE* stream_ = nullptr;
    SecurityCheckRecord checks_;
};

TEST_F(SecurityAlertX11Test, OpensWithItsThreeButtonsAndLines) {
    SecurityDlgMacSDL alert;
    alert.setCheckResults(&checks_);
    SecurityAlertSDL::instance().buildSecurityAlert(&alert);
    DialogWindow* w = SecurityAlertSDL::instance().window();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(w->sdlWindow())), "Security Alert");
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w->sdlWindow(), &width, &height);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 350);
    // Frames from the lower left: the buttons sit 20 points above the bottom.
    const struct {
        const char* id;
        SDL_Rect pixels;
        const char* title;
    } buttons[] = {{"YES", {75, 305, 85, 25}, "Proceed"},
                   {"NO", {170, 305, 85, 25}, "Cancel"},
                   {"VIEW", {300, 305, 125, 25}, "View Certificate"}};
    for (const auto& b : buttons) {
        auto* c = dynamic_cast<DialogButton*>(w->find(b.id));
        ASSERT_NE(c, nullptr) << b.id;
        SDL_Rect r = c->pixelRect();
        EXPECT_EQ(r.x, b.pixels.x) << b.id;
        EXPECT_EQ(r.y, b.pixels.y) << b.id;
        EXPECT_EQ(r.w, b.pixels.w) << b.id;
        EXPECT_EQ(r.h, b.pixels.h) << b.id;
        EXPECT_EQ(c->title(), b.title);
    }
    // The issuer is valid, the dates and the name are not.
    EXPECT_NE(w->find("ISSUER_VALID"), nullptr);
    EXPECT_NE(w->find("DATES_INVALID"), nullptr);
    EXPECT_NE(w->find("NAME_INVALID"), nullptr);
    auto* dates = dynamic_cast<DialogTextView*>(w->find("DATES"));
    ASSERT_NE(dates, nullptr);
    EXPECT_EQ(dates->text(), SecurityDlgMacSDL::text("SSL_InvalidDate"));
    alert.refuse();
    EXPECT_EQ(SecurityAlertSDL::instance().window(), nullptr);
}

TEST_F(SecurityAlertX11Test, ViewOpensTheViewerAndARowFillsTheDetail) {
    SecurityDlgMacSDL alert;
    alert.setCheckResults(&checks_);
    SecurityAlertSDL::instance().buildSecurityAlert(&alert);
    ASSERT_NE(SecurityAlertSDL::instance().window(), nullptr);
    std::atomic<bool> done{false};
    std::thread user([this, &done] {
        // The VIEW button's middle, then the third row of the table (below its
        // header row). A click that comes before its window takes input is lost
        // on a loaded machine, so each is sent again until it has done its part.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const std::string alertWindow = findWindow("Security Alert");
        std::string viewer;
        while (viewer.empty() && !done && std::chrono::steady_clock::now() < deadline) {
            click(alertWindow, 362, 317);
            for (int i = 0; i < 20 && viewer.empty(); ++i) {
                viewer = searchWindow("Certificate");
                if (viewer.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        while (!viewer.empty() && !done && std::chrono::steady_clock::now() < deadline) {
            click(viewer, 100, 150 + DialogTable::kRowHeight * 3 + DialogTable::kRowHeight / 2);
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto viewerWindow = [&alert]() -> CertificateViewerSDL* {
        return alert.viewer() != nullptr ? static_cast<CertificateViewerSDL*>(alert.viewer()->window())
                                         : nullptr;
    };
    const bool filled = pumpUntil([&] {
        CertificateViewerSDL* v = viewerWindow();
        return v != nullptr && v->table() != nullptr && v->table()->selectedRow() >= 0;
    });
    done = true;
    user.join();
    ASSERT_TRUE(filled);
    CertificateViewerSDL* v = viewerWindow();
    ASSERT_NE(v->window(), nullptr);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(v->window()->sdlWindow(), &width, &height);
    EXPECT_EQ(width, 500);
    EXPECT_EQ(height, 500);
    EXPECT_EQ(v->table()->selectedRow(), 2);
    EXPECT_EQ(v->table()->row(2).first, "Version");
    EXPECT_EQ(v->detail()->text(), alert.viewer()->selectedRowValue(2));
    EXPECT_FALSE(v->detail()->text().empty());
    auto* issuedTo = dynamic_cast<DialogLabel*>(v->window()->find("SUMMARY0"));
    ASSERT_NE(issuedTo, nullptr);
    EXPECT_EQ(issuedTo->text(), alert.viewer()->summaryLine(CertificateDlgMacSDL::kIssuedTo));
    alert.proceed();
    EXPECT_EQ(alert.viewer(), nullptr);
    EXPECT_EQ(SecurityAlertSDL::instance().window(), nullptr);
    EXPECT_TRUE(alert.answer());
}

TEST_F(SecurityAlertX11Test, TheCloseBoxRefuses) {
    zvCD_SecurityMsgCourierMacSDL courier;
    courier.setStream(stream_, true);
    courier.setIssuerValid(true);
    std::atomic<bool> shown{false};
    std::atomic<bool> answered{false};
    std::thread session([&] {
        shown = courier.warn();
        answered = true;
        postQuitRequest();
    });
    std::thread user([this, &answered] {
        // The window manager's close, as the close box does. The key goes to
        // whichever window has the focus, so it is sent again until the alert
        // has answered (an early key can reach the window before it is active).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            // Searched without --sync: the window may already be gone.
            const char* search[] = {"xdotool", "search",           "--onlyvisible",
                                    "--name",  "^Security Alert$", nullptr};
            std::string found;
            x_.run(search, &found);
            const std::string window = found.substr(0, found.find('\n'));
            if (!window.empty()) {
                const char* activate[] = {"xdotool", "windowactivate", window.c_str(), nullptr};
                x_.run(activate);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                const char* close[] = {"xdotool", "key", "alt+F4", nullptr};
                x_.run(close);
            }
            for (int i = 0; i < 10 && !answered; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    MainLoop::run(ui_, 0, nullptr);
    user.join();
    session.join();
    SDL_Init(SDL_INIT_VIDEO);
    EXPECT_TRUE(shown.load());
    EXPECT_EQ(courier.answer(), zvCS_SecurityMsgCourier::kRefuse);
    EXPECT_EQ(SecurityAlertSDL::instance().window(), nullptr);
}

}  // namespace
