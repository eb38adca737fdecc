/*
 * Turns a list of window ids into ordering calls and checks the calls, not a real window stack.
 * ZManagerSDL resolves each id through a lookup over a map, and apply() passes the shown windows
 * to an orderer that records every step. Around the steps apply() puts a pair of events into SDL's
 * queue, which the tests drain and compare. The map and the step list belong to the test and have
 * to outlive the manager that refers to them.
 */
#include "ZManagerSDL.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PlacedTestWindow.h"
#include "SDLWindowHolder.h"
#include "WindowOperationSDL.h"
#include "WindowOrderer.h"

namespace {

// One ordering call; above is null for "front", which has no reference window.
struct Step {
    std::string what;
    SDL_Window* window;
    SDL_Window* above;
    bool operator==(const Step& o) const { return what == o.what && window == o.window && above == o.above; }
};

struct RecordingOrderer : WindowOrderer {
    // Not owned. It may be null only where no ordering call is made, as both overrides write
    // through it.
    std::vector<Step>* steps;
    explicit RecordingOrderer(std::vector<Step>* s) : steps(s) {}
    void orderFrontRegardless(SDL_Window* w) override { steps->push_back({"front", w, nullptr}); }
    void orderBelow(SDL_Window* w, SDL_Window* above) override { steps->push_back({"below", w, above}); }
};

// The flags are what the test says and not those of the SDL window, so a window can count as shown
// or minimised while the real one stays hidden.
struct HeldWindow : zvtest::PlacedTestWindow, SDLWindowHolder {
    SDL_Window* window;
    uint32_t flags;
    HeldWindow(SDL_Window* w, uint32_t f, int32_t x = 0, int32_t y = 0, int32_t width = 1, int32_t height = 1)
        : PlacedTestWindow(x, y, width, height), window(w), flags(f) {}
    SDL_Window* getSDLWindow() override { return window; }
    uint32_t getSDLWindowFlags() override { return flags; }
};

ZManager::WindowLookup lookupIn(std::map<int32_t, AbstractWindow*>& windows) {
    // The map is captured by reference, so entries are looked up at call time.
    return [&windows](int64_t id) -> AbstractWindow* {
        auto it = windows.find(static_cast<int32_t>(id));
        return it == windows.end() ? nullptr : it->second;
    };
}

class ZManagerSDLTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        for (int i = 0; i < 4; ++i) sdl[i] = SDL_CreateWindow("w", 0, 0, 10, 10, SDL_WINDOW_HIDDEN);
        // Creating the windows may queue events of their own; they are dropped so that a test sees
        // only its own.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        for (SDL_Window* w : sdl) SDL_DestroyWindow(w);
        SDL_Quit();
    }
    std::vector<int32_t> drainBrackets() {
        std::vector<int32_t> data;
        SDL_Event e;
        // Empties the queue and keeps data1 of the bracket events in order; other events are
        // discarded.
        while (SDL_PollEvent(&e))
            if (e.type == SDL_WINDOWEVENT && e.window.event == WindowOperationSDL::kEventId)
                data.push_back(e.window.data1);
        return data;
    }
    SDL_Window* sdl[4] = {};
};

TEST_F(ZManagerSDLTest, ApplyOrdersTheShownWindowsAndSkipsHiddenAndMinimised) {
    HeldWindow a(sdl[0], SDL_WINDOW_SHOWN), hidden(sdl[1], SDL_WINDOW_HIDDEN), b(sdl[2], SDL_WINDOW_SHOWN),
        minimised(sdl[3], SDL_WINDOW_SHOWN | SDL_WINDOW_MINIMIZED);
    std::map<int32_t, AbstractWindow*> table{{1, &a}, {2, &hidden}, {3, &b}, {4, &minimised}};
    std::vector<Step> steps;
    ZManagerSDL order(std::make_unique<RecordingOrderer>(&steps));
    order.init(1, lookupIn(table));
    // Front to back this is hidden, a, nothing, minimised, b. Two remain: a goes to the front, and
    // b goes below a, the last window placed and not the entry before it in the list.
    for (int32_t id : {2, 1, 9, 4, 3}) order.append(id);  // 9 names no window
    order.apply();
    EXPECT_EQ(steps, (std::vector<Step>{{"front", sdl[0], nullptr}, {"below", sdl[2], sdl[0]}}));
    // 1 opens the bracket and 0 closes it.
    EXPECT_EQ(drainBrackets(), (std::vector<int32_t>{1, 0}));
}

TEST_F(ZManagerSDLTest, ScreenRectSkipsHiddenWindows) {
    HeldWindow hidden(sdl[0], SDL_WINDOW_HIDDEN, 0, 0, 100, 100),
        shown(sdl[1], SDL_WINDOW_SHOWN, 0, 0, 100, 100);
    std::map<int32_t, AbstractWindow*> table{{1, &hidden}, {2, &shown}};
    // The null list is never written to, since this test does not call apply().
    ZManagerSDL order(std::make_unique<RecordingOrderer>(nullptr));
    order.init(1, lookupIn(table));
    order.append(1);
    order.append(2);
    order.invalidateScreenRect(10, 10, 20, 20);
    EXPECT_TRUE(hidden.invalidated.empty());
    EXPECT_EQ(shown.invalidated, (std::vector<std::vector<int64_t>>{{10, 10, 20, 20}}));
}

TEST_F(ZManagerSDLTest, ApplyWithoutWindowsStillBrackets) {
    std::vector<Step> steps;
    ZManagerSDL order(std::make_unique<RecordingOrderer>(&steps));
    // A null lookup will do, as there is no id to resolve.
    order.init(1, nullptr);
    order.apply();
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(drainBrackets(), (std::vector<int32_t>{1, 0}));
}

}  // namespace
