#pragma once

#include <cstdint>

union SDL_Event;
class ConnectionMACSDL;
class SecurityDlgMacSDL;

// The entry points the main loop calls into the parts built around it. Each is
// plugged in once at start-up; an event whose handler is missing is ignored.

// StartEvent with code 0: creates, prepares and starts one session thread with
// the launch arguments (the vector stays valid for the life of the process).
class SessionThreadStarter {
public:
    virtual ~SessionThreadStarter();
    virtual void startSessionThread(int argc, char** argv) = 0;
};

// UI request 1: builds and shows the host-address window and returns.
class ConnectionDialogHandler {
public:
    virtual ~ConnectionDialogHandler();
    virtual void buildConnectionDialog(ConnectionMACSDL* dialog) = 0;
};

// UI request 2: builds and shows the security alert window and returns.
class SecurityAlertHandler {
public:
    virtual ~SecurityAlertHandler();
    virtual void buildSecurityAlert(SecurityDlgMacSDL* alert) = 0;
};

// Local keyboard, mouse and window input, and the operation marker.
class InputHandler {
public:
    virtual ~InputHandler();
    // Once, before the loop's first wait.
    virtual void resetKeyboardState() = 0;
    virtual void handleKeyboardEvent(const SDL_Event& event) = 0;
    virtual void handleMouseEvent(const SDL_Event& event) = 0;
    virtual void handleWindowEvent(const SDL_Event& event) = 0;
    // code 1 sets, 0 clears the operation-in-progress flag.
    virtual void handleOperationMarkerEvent(int32_t code) = 0;
};

// SDL's display events (a screen added, removed or re-oriented) and its
// window events (which tell of a window moved to another screen).
class ScreenChangeHandler {
public:
    virtual ~ScreenChangeHandler();
    virtual void screenChanged(const SDL_Event& event) = 0;
};

// After a channel event (a batch of host requests) was worked off: the views
// that the batch changed are drawn once, not once per request.
class RedrawHandler {
public:
    virtual ~RedrawHandler();
    virtual void redrawPending() = 0;
};
