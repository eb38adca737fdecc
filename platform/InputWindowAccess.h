#pragma once

#include <cstdint>

#include "DisplayTypes.h"

union SDL_Event;

// What input translation needs of the program's windows and of the local
// keyboard. The window code supplies the window answers; the base class
// answers from SDL alone (no program windows known).
class InputWindowAccess {
public:
    // The program's data of one SDL window.
    struct WindowInfo {
        bool hasWindowObject = false;
        int32_t hostId = 0;
        // The host last set the window minimised.
        bool minimisedByHost = false;
    };

    virtual ~InputWindowAccess();
    // False when the SDL window carries no window object of the program.
    virtual bool findWindow(uint32_t sdlWindowId, WindowInfo& info);
    // Gives the keyboard back to the window's focused control.
    virtual void restoreFocus(uint32_t sdlWindowId);
    // A shown or exposed event for the backing store to repaint the window.
    virtual void windowEvent(uint32_t sdlWindowId, const SDL_Event& event);
    // The backing store draws the rectangle of the window into its view.
    virtual void repaint(uint32_t sdlWindowId, const DisplayRect& rectangle);
    // After pumping SDL's events: whether some window of the program holds
    // the keyboard focus.
    virtual bool anyWindowHasKeyboardFocus();
    // Whether each Shift key is down as the local keyboard reports it.
    virtual void shiftKeysDown(bool& left, bool& right);
};
