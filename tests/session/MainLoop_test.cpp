/*
 * Feeds scripted events to MainLoop::run and records which handler each one reaches. The fixture
 * registers the event types with a ScriptedUI, installs one Recorder in every handler role and
 * takes it out again after the test. Most tests queue their events and then a quit, so run works
 * through the queue on the test's thread and returns. Others cover window requests, a failed
 * registration and work handed over by a second thread.
 */
#include "MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CustomEventTypes.h"
#include "MainLoopHandlers.h"
#include "MainThreadExecutor.h"
#include "MainThreadRequests.h"
#include "ScriptedUI.h"
#include "Signal.h"
#include "UiRequests.h"
#include "ZV_ApplicationDelegate.h"

namespace {

// Takes all the handler roles at once, so a test reads in one place what the loop called.
// Keyboard, mouse and window events are accepted but leave no trace here.
struct Recorder : SessionThreadStarter, ConnectionDialogHandler, SecurityAlertHandler, InputHandler {
    int starts = 0;
    std::vector<std::vector<std::string>> startArgs;
    int dialogs = 0;
    int alerts = 0;
    int resets = 0;
    std::vector<int32_t> markers;
    // Posts the quit from inside the start call. It serves the test whose start event comes from
    // the delegate: a quit queued before run could be handled ahead of that start.
    bool quitOnStart = false;

    void startSessionThread(int argc, char** argv) override {
        ++starts;
        // Copies the strings, so the record does not depend on how long argv lives.
        std::vector<std::string> a;
        for (int i = 0; i < argc; ++i) a.emplace_back(argv[i]);
        startArgs.push_back(a);
        if (quitOnStart) postQuitRequest();
    }
    void buildConnectionDialog(ConnectionMACSDL*) override { ++dialogs; }
    void buildSecurityAlert(SecurityDlgMacSDL*) override { ++alerts; }
    void resetKeyboardState() override { ++resets; }
    void handleKeyboardEvent(const SDL_Event&) override {}
    void handleMouseEvent(const SDL_Event&) override {}
    void handleWindowEvent(const SDL_Event&) override {}
    void handleOperationMarkerEvent(int32_t code) override { markers.push_back(code); }
};

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration comes first because ui() and start() take their event types from
        // CustomEventTypes.
        ASSERT_TRUE(MainLoop::registerEvents(ui_));
        MainLoop::setSessionThreadStarter(&rec_);
        MainLoop::setConnectionDialogHandler(&rec_);
        MainLoop::setSecurityAlertHandler(&rec_);
        MainLoop::setInputHandler(&rec_);
    }
    void TearDown() override {
        // The loop was given pointers to rec_, which ends with the fixture, so they are cleared
        // before that.
        MainLoop::setSessionThreadStarter(nullptr);
        MainLoop::setConnectionDialogHandler(nullptr);
        MainLoop::setSecurityAlertHandler(nullptr);
        MainLoop::setInputHandler(nullptr);
        // A delegate left behind would change the arguments a later test's session gets.
        ZV_ApplicationDelegate::discard();
    }

    // The event carries just the pointer, so whatever data points to must live until run has
    // returned.
    static MainLoopEvent ui(int32_t code, void* data = nullptr) {
        MainLoopEvent e;
        e.type = CustomEventTypes::uiRequestEvent();
        e.code = code;
        e.data1 = data;
        return e;
    }
    static MainLoopEvent start(int32_t code) {
        MainLoopEvent e;
        e.type = CustomEventTypes::startEvent();
        e.code = code;
        return e;
    }

    ScriptedUI ui_;
    Recorder rec_;
};

struct LoopCase {
    const char* name;
    std::vector<MainLoopEvent> (*events)();
    int starts;
    int dialogs;
    int alerts;
    size_t markers;
};

TEST_F(MainLoopTest, EachEventReachesItsHandlerOnly) {
    // Static because the lambdas are stored as plain function pointers and cannot capture. The
    // recorder does not look at the pointer it gets, so an int can stand for the dialog.
    static int dialogObject;
    const LoopCase cases[] = {
        {"start code 0 twice starts two sessions",
         [] {
             return std::vector<MainLoopEvent>{start(0), start(0)};
         },
         2, 0, 0, 0},
        {"start code 1 starts nothing",
         [] {
             return std::vector<MainLoopEvent>{start(1), start(-1)};
         },
         0, 0, 0, 0},
        {"ui codes 5 and -1 are ignored",
         [] {
             return std::vector<MainLoopEvent>{ui(5), ui(-1)};
         },
         0, 0, 0, 0},
        {"connection dialog",
         [] { return std::vector<MainLoopEvent>{ui(ShowConnectionDialog, &dialogObject)}; }, 0, 1, 0, 0},
        {"security alert", [] { return std::vector<MainLoopEvent>{ui(ShowSecurityAlert, &dialogObject)}; }, 0,
         0, 1, 0},
        {"operation marker",
         [] {
             MainLoopEvent e;
             e.type = CustomEventTypes::operationMarkerEvent();
             e.code = 1;
             return std::vector<MainLoopEvent>{e};
         },
         0, 0, 0, 1},
        {"other types are ignored",
         [] {
             MainLoopEvent a, b, c;
             a.type = 0x150;
             b.type = 0x700;
             // The first type past the block of kCount types that begins at the base.
             c.type = CustomEventTypes::getBase() + CustomEventTypes::kCount;
             return std::vector<MainLoopEvent>{a, b, c};
         },
         0, 0, 0, 0},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning resets the counts but keeps the object's address, so the pointers installed in
        // SetUp stay valid.
        rec_ = Recorder();
        for (const MainLoopEvent& e : c.events()) ui_.inject(e);
        // Queued last, since events behind a quit are not handled.
        ui_.postQuit();
        const char* argv[] = {"zentrova", "-h", "h", nullptr};
        EXPECT_EQ(MainLoop::run(ui_, 3, const_cast<char**>(argv)), 0);
        EXPECT_EQ(rec_.starts, c.starts);
        EXPECT_EQ(rec_.dialogs, c.dialogs);
        EXPECT_EQ(rec_.alerts, c.alerts);
        EXPECT_EQ(rec_.markers.size(), c.markers);
        EXPECT_EQ(rec_.resets, 1) << "the keyboard state is reset once before the first wait";
    }
}

TEST_F(MainLoopTest, FailedWaitsAreRepeated) {
    // A failed wait must not end the loop: the queued start is still handled, and just once.
    ui_.failWaits(3);
    ui_.inject(start(0));
    ui_.postQuit();
    EXPECT_EQ(MainLoop::run(ui_, 0, nullptr), 0);
    EXPECT_EQ(ui_.waitFailures(), 3);
    EXPECT_EQ(rec_.starts, 1);
}

TEST_F(MainLoopTest, EventsAfterQuitAreNotHandled) {
    ui_.postQuit();
    ui_.inject(start(0));
    EXPECT_EQ(MainLoop::run(ui_, 0, nullptr), 0);
    EXPECT_EQ(rec_.starts, 0);
}

TEST_F(MainLoopTest, WithoutDelegateSessionGetsMainsArguments) {
    ui_.inject(start(0));
    ui_.postQuit();
    const char* argv[] = {"zentrova", "-h", "h", nullptr};
    MainLoop::run(ui_, 3, const_cast<char**>(argv));
    ASSERT_EQ(rec_.startArgs.size(), 1u);
    EXPECT_EQ(rec_.startArgs[0], (std::vector<std::string>{"zentrova", "-h", "h"}));
}

TEST_F(MainLoopTest, DelegatePostsStartWithItsDecodedOptions) {
    // Decoded, the part after "?" reads -h linked -p "My App". The quotes hold the two words
    // together as one argument and remain part of it, so the session gets five strings: the
    // program name, which stays in front, and four from the link.
    const char* argv[] = {"zentrova", "talvora://?-h%20linked%20-p%20%22My%20App%22", nullptr};
    createApplicationDelegate(2, const_cast<char**>(argv));
    rec_.quitOnStart = true;
    EXPECT_EQ(MainLoop::run(ui_, 2, const_cast<char**>(argv)), 0);
    ASSERT_EQ(rec_.startArgs.size(), 1u);
    EXPECT_EQ(rec_.startArgs[0], (std::vector<std::string>{"zentrova", "-h", "linked", "-p", "\"My App\""}));
}

TEST_F(MainLoopTest, WindowRequestCreatesTheWindowWithOrWithoutDone) {
    CreateDesktopWindowRequest withDone;
    withDone.x = 10;
    withDone.y = 20;
    withDone.width = 640;
    withDone.height = 480;
    withDone.title = "Desktop";
    Signal done;
    withDone.done = &done;
    // Copied before its signal is cleared, so both requests ask for the same window and differ
    // only in having a signal to set.
    CreateDesktopWindowRequest withoutDone = withDone;
    withoutDone.done = nullptr;

    ui_.inject(ui(CreateDesktopWindow, &withDone));
    ui_.inject(ui(CreateDesktopWindow, &withoutDone));
    ui_.inject(ui(CreateDesktopWindow, nullptr));  // no record: nothing to do
    ui_.postQuit();
    MainLoop::run(ui_, 0, nullptr);

    // A timeout of zero is enough: run has returned, so the signal must be set already.
    EXPECT_EQ(done.wait(0), 0);
    EXPECT_NE(withDone.window, nullptr);
    EXPECT_NE(withoutDone.window, nullptr);
    auto windows = ui_.windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, "Desktop");
    EXPECT_EQ(windows[0].x, 10);
    EXPECT_EQ(windows[0].y, 20);
    EXPECT_EQ(windows[0].width, 640);
    EXPECT_EQ(windows[0].height, 480);
    EXPECT_EQ(windows[0].flags, 0x604u);
}

TEST_F(MainLoopTest, WindowThatCannotBeMadeIsReportedAsNullAndStillDone) {
    ui_.failWindows(true);
    CreateDesktopWindowRequest r;
    // Starts non-null, so the null expected below must have been written while the request was
    // handled.
    r.window = &r;
    Signal done;
    r.done = &done;
    ui_.inject(ui(CreateDesktopWindow, &r));
    ui_.postQuit();
    MainLoop::run(ui_, 0, nullptr);
    EXPECT_EQ(r.window, nullptr);
    // The signal is set on failure as well; a thread waiting for the window would otherwise hang.
    EXPECT_EQ(done.wait(0), 0);
}

TEST_F(MainLoopTest, RegistrationFailureIsReported) {
    ScriptedUI failing(false);
    failing.failRegistration("no events left");
    // The back end's reason goes to stderr, so it is captured here and compared with its newline.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(MainLoop::registerEvents(failing));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no events left\n");
}

TEST_F(MainLoopTest, ExecutorRunsOnTheMainThreadAndPassesFailuresBack) {
    // The test's thread plays the main thread, because it is the one that calls run below.
    std::thread::id mainId = std::this_thread::get_id();
    std::atomic<bool> ranOnMain{false};
    bool threw = false;
    // Both calls need the running loop, so the worker posts the quit only after the second. The
    // exception is thrown on the main thread and surfaces from runAndWait in the worker, while the
    // loop itself carries on.
    std::thread worker([&] {
        EXPECT_TRUE(
            MainThreadExecutor::runAndWait([&] { ranOnMain = std::this_thread::get_id() == mainId; }));
        try {
            MainThreadExecutor::runAndWait([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error&) {
            // A plain bool is enough, as it is read only after the join.
            threw = true;
        }
        ui_.postQuit();
    });
    MainLoop::run(ui_, 0, nullptr);
    worker.join();
    EXPECT_TRUE(ranOnMain);
    EXPECT_TRUE(threw);

    // On the main thread the work runs at once.
    bool direct = false;
    EXPECT_TRUE(MainThreadExecutor::runAndWait([&] { direct = true; }));
    EXPECT_TRUE(direct);
}

}  // namespace
