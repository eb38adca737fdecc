#pragma once

#include <cstdint>

#include "MainLoopEvent.h"

class UiBackEnd;
class SessionThreadStarter;
class ConnectionDialogHandler;
class SecurityAlertHandler;
class InputHandler;
class ScreenChangeHandler;
class RedrawHandler;

// The main thread's event loop: every window, dialog and message box lives on
// the thread that runs it, and other threads reach it only through the private
// events.
//
//   MainLoop::setSessionThreadStarter(&starter);        // the handlers, once
//   if (!MainLoop::registerEvents(ui)) return 1;
//   createApplicationDelegate(argc, argv);              // posts StartEvent
//   return MainLoop::run(ui, argc, argv);               // until SDL's quit event
class MainLoop {
public:
    // Pause after a failed wait, so that a loop without video does not spin.
    static constexpr uint32_t kFailedWaitPauseMs = 10;

    // Registers the private event numbers through the back end and makes the
    // calling thread the main thread; false (reason on standard error) when
    // the back end cannot give them.
    static bool registerEvents(UiBackEnd& ui);

    // Resets the keyboard state, then dispatches events until the quit event;
    // shuts the back end down and answers 0. argc/argv are the fallback
    // arguments of a session thread when the delegate has none.
    static int run(UiBackEnd& ui, int argc, char** argv);

    // One event; false for the quit event.
    static bool dispatch(UiBackEnd& ui, const MainLoopEvent& event, int argc, char** argv);

    // Whether the caller is the thread that registered the events.
    static bool isMainThread();
    // Makes the calling thread the main thread (the loop's and tests' set-up).
    static void markMainThread();

    // Handlers (not owned; null removes one).
    static void setSessionThreadStarter(SessionThreadStarter* handler);
    static void setConnectionDialogHandler(ConnectionDialogHandler* handler);
    static void setSecurityAlertHandler(SecurityAlertHandler* handler);
    static void setInputHandler(InputHandler* handler);
    static InputHandler* getInputHandler();
    static void setScreenChangeHandler(ScreenChangeHandler* handler);
    static void setRedrawHandler(RedrawHandler* handler);

private:
    static void handleUiRequest(UiBackEnd& ui, const MainLoopEvent& event);
};
