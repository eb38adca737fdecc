/*
 * Runs the main loop on SDL's real event queue and checks the effects at the input handler, the
 * window request, the channel records and the message boxes. Worker threads put the events in, and
 * MainLoop::run takes them out on the test's own thread. Each test queues a quit behind its other
 * work to end the loop. The loop shuts SDL down as it returns, so video is initialised again
 * before TearDown.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CS_MainThreadHandOver.h"
#include "CustomEventTypes.h"
#include "MainLoop.h"
#include "MainLoopHandlers.h"
#include "MainThreadRequests.h"
#include "Signal.h"
#include "UiBackEndSDL.h"
#include "UiRequests.h"

namespace {

// Counts the calls that reach it, as session starter and input handler in one; keyboard resets and
// operation markers leave no trace.
struct Recorder : SessionThreadStarter, InputHandler {
    std::atomic<int> starts{0};
    std::atomic<int> keys{0};
    std::atomic<int> mice{0};
    std::atomic<int> windows{0};
    void startSessionThread(int, char**) override { ++starts; }
    void resetKeyboardState() override {}
    void handleKeyboardEvent(const SDL_Event&) override { ++keys; }
    void handleMouseEvent(const SDL_Event&) override { ++mice; }
    void handleWindowEvent(const SDL_Event&) override { ++windows; }
    void handleOperationMarkerEvent(int32_t) override {}
};

// The program's SDL back end with the dummy video driver: no display needed.
class MainLoopSDLTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL picks its video driver inside SDL_Init, so the variable has to be set first.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        previous_ = UiBackEnd::install(&ui_);
        ASSERT_TRUE(MainLoop::registerEvents(ui_));
        MainLoop::setSessionThreadStarter(&rec_);
        MainLoop::setInputHandler(&rec_);
    }
    void TearDown() override {
        // rec_ and ui_ die with the fixture, so the global pointers to them are taken back here.
        MainLoop::setSessionThreadStarter(nullptr);
        MainLoop::setInputHandler(nullptr);
        UiBackEnd::install(previous_);
        SDL_Quit();
    }

    static void push(uint32_t type, int32_t code, void* data = nullptr) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        e.user.code = code;
        e.user.data1 = data;
        // SDL copies the event into its queue, so the local may go; 1 means queued, 0 that a
        // filter dropped it.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    UiBackEndSDL ui_;
    UiBackEnd* previous_ = nullptr;
    Recorder rec_;
};

TEST_F(MainLoopSDLTest, PostedEventsReachTheirHandlersUntilQuit) {
    uint32_t ui = CustomEventTypes::uiRequestEvent();
    uint32_t start = CustomEventTypes::startEvent();
    EXPECT_GE(CustomEventTypes::getBase(), static_cast<uint32_t>(SDL_USEREVENT));
    std::thread poster([&] {
        push(start, 0);
        push(start, 1);
        push(start, 0);
        push(ui, 5);
        push(ui, -1);
        push(SDL_KEYDOWN, 0);
        push(SDL_MOUSEMOTION, 0);
        push(SDL_WINDOWEVENT, 0);
        push(SDL_CLIPBOARDUPDATE, 0);
        EXPECT_TRUE(postQuitRequest());
        push(start, 0);  // behind the quit: never handled
    });
    // All events are queued before the loop starts. Of the start events with codes 0, 1, 0 and the
    // late 0, two count: code 1 starts no session and the last lies behind the quit.
    poster.join();
    EXPECT_EQ(MainLoop::run(ui_, 0, nullptr), 0);
    EXPECT_EQ(rec_.starts.load(), 2);
    EXPECT_EQ(rec_.keys.load(), 1);
    EXPECT_EQ(rec_.mice.load(), 1);
    EXPECT_EQ(rec_.windows.load(), 1);
    SDL_Init(SDL_INIT_VIDEO);  // the loop shut SDL down; TearDown quits again
}

TEST_F(MainLoopSDLTest, WindowRequestFromAWorkerIsAnsweredWithAWindow) {
    CreateDesktopWindowRequest r;
    r.x = 0;
    r.y = 0;
    r.width = 320;
    r.height = 200;
    r.title = "Desktop";
    Signal done;
    r.done = &done;
    std::thread worker([&] {
        ASSERT_TRUE(ui_.postEvent(CustomEventTypes::uiRequestEvent(), CreateDesktopWindow, &r, nullptr));
        EXPECT_EQ(done.wait(0xFFFFFFFFu), 0);
        // Posted after the wait, so the loop keeps running until the request has been answered
        // through r.
        postQuitRequest();
    });
    MainLoop::run(ui_, 0, nullptr);
    worker.join();
    ASSERT_NE(r.window, nullptr);
    SDL_Init(SDL_INIT_VIDEO);
}

// Channel events of the framework travel on the first private number and
// reach the channel processor's handler, which frees their records.
TEST_F(MainLoopSDLTest, ChannelEventsReachTheChannelHandler) {
    struct Record : CS_ChannelEventRecord {
        std::atomic<int>* freed;
        explicit Record(std::atomic<int>* f) : freed(f) {}
        ~Record() override { ++*freed; }
    };
    std::atomic<int> freed{0};
    CS_MainThreadHandOver* handOver = CS_MainThreadHandOver::get();
    ASSERT_NE(handOver, nullptr) << "installed with the private events";
    std::thread worker([&] {
        CS_ChannelEvent e;
        e.code = 0;
        // The test never deletes the record; its destructor raises freed, so a final 1 means it
        // was destroyed exactly once.
        e.record = new Record(&freed);
        EXPECT_TRUE(handOver->postChannelEvent(e));
        postQuitRequest();
    });
    // Joining before the loop works because posting a channel event does not wait for an answer.
    worker.join();
    MainLoop::run(ui_, 0, nullptr);
    EXPECT_EQ(freed.load(), 1);
    SDL_Init(SDL_INIT_VIDEO);
}

// The dummy driver cannot show a box: a question must then answer NO, and the
// worker must not hang.
TEST_F(MainLoopSDLTest, BoxThatCannotBeShownAnswersNo) {
    std::atomic<int32_t> question{0};
    std::atomic<int32_t> ok{0};
    std::thread worker([&] {
        question = showMessageBoxOnMainThread("Connection Dropped", "Continue trying?", kBoxQuestion);
        ok = showMessageBoxOnMainThread("Error", "Text", kBoxError);
        postQuitRequest();
    });
    // Here the loop must run before the join: the worker stays inside showMessageBoxOnMainThread
    // until this thread answers.
    MainLoop::run(ui_, 0, nullptr);
    worker.join();
    EXPECT_EQ(question.load(), kAnswerNo);
    EXPECT_EQ(ok.load(), kAnswerOk);
    SDL_Init(SDL_INIT_VIDEO);
}

}  // namespace
