#pragma once

#include <cstdint>

union SDL_Event;

// One event as the main loop sees it: SDL's event number, and for the private
// events their code and two data words. The windowing back end adds its own
// event record for the handlers that read more of it (input, window events).
struct MainLoopEvent {
    // SDL's numbers of the events the loop tells apart.
    enum : uint32_t {
        kQuit = 0x100,
        kDisplay = 0x150,
        kWindow = 0x200,
        kKeyDown = 0x300,
        kTextInput = 0x303,
        kMouseMotion = 0x400,
        kMouseWheel = 0x403,
    };

    uint32_t type = 0;
    int32_t code = 0;
    void* data1 = nullptr;
    void* data2 = nullptr;
    const SDL_Event* native = nullptr;  // null when the back end has none
};
