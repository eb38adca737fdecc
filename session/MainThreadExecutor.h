#pragma once

#include <functional>

struct MainLoopEvent;

// Runs work on the main thread and waits for it: directly when called there,
// otherwise through the main loop's own private event.
class MainThreadExecutor {
public:
    // False when the work could not be handed to the main loop (it then did
    // not run); what the work throws is thrown again here.
    static bool runAndWait(const std::function<void()>& work);

    // Main thread: runs the work an executor event carries.
    static void handleEvent(const MainLoopEvent& event);
};
