#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MainLoopEvent.h"
#include "UiRequests.h"

class ReconnectBoxView;

// Everything the shell asks of the windowing system, behind one face: the SDL
// back end in the program, a scripted one in tests. Posting is allowed on any
// thread; everything else runs on the main thread.
class UiBackEnd {
public:
    virtual ~UiBackEnd();

    // Reserves count consecutive private event numbers; false (with the reason
    // in error) when the system has none left.
    virtual bool registerEvents(uint32_t count, uint32_t& base, std::string& error) = 0;
    // Any thread: queues a private event for the main loop.
    virtual bool postEvent(uint32_t type, int32_t code, void* data1, void* data2) = 0;
    // Any thread: asks the main loop to end.
    virtual bool postQuit() = 0;

    // Waits for the next event; false when the wait failed (error set).
    virtual bool waitEvent(MainLoopEvent& event, std::string& error) = 0;
    // Lets the back end's own windows (dialogs) take the event first; true
    // when one of them consumed it.
    virtual bool filterEvent(const MainLoopEvent& event) = 0;
    // Leaves the windowing system at the end of the loop.
    virtual void shutdown() = 0;

    // Shows a modal box and stores the chosen button's id (-1 when closed
    // without a button); false with the reason when it could not be shown.
    virtual bool showMessageBox(const MessageBoxSpec& box, int32_t& answer, std::string& error) = 0;
    // A new top-level window (SDL_Window*); null when it could not be made.
    virtual void* createWindow(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                               uint32_t flags) = 0;
    // Opens the reconnect box; its Cancel button calls
    // ReconnectMessageBox_ControlHandler::buttonClicked. Null when it could not be made.
    virtual std::unique_ptr<ReconnectBoxView> createReconnectBox(const std::string& title,
                                                                 const std::string& text) = 0;

    // The installed back end (not owned); null before install.
    static UiBackEnd* get();
    // Answers the previous one; null removes it.
    static UiBackEnd* install(UiBackEnd* backEnd);
};
