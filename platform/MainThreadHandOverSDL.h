#pragma once

#include <SDL.h>

#include <cstdint>

#include "CS_MainThreadHandOver.h"

// The main-thread hand-over of the SDL event loop: a channel event travels as a
// private SDL user event (the code, the processor as its first data word, the
// record as its second), and the main loop hands every such event to the
// channel processor's handler.
//
//   MainThreadHandOverSDL::setChannelEventType(SDL_RegisterEvents(4));   // the first private type
//   MainThreadHandOverSDL handOver;
//   CS_MainThreadHandOver::install(&handOver);
//   while (SDL_WaitEvent(&e)) { if (MainThreadHandOverSDL::handleEvent(e)) continue; ... }
class MainThreadHandOverSDL : public CS_MainThreadHandOver {
public:
    static constexpr uint32_t kNoEventType = 0xFFFFFFFFu;

    // The process-wide type number of channel events, kept by the main program
    // when it registers its private event types.
    static void setChannelEventType(uint32_t type);
    static uint32_t getChannelEventType();

    // Pushes the event onto SDL's queue; false when there is no event type or
    // SDL refused it.
    bool postChannelEvent(const CS_ChannelEvent& event) override;

    // On the main thread: runs the channel processor's handler when the event is
    // a channel event; answers whether it was one.
    static bool handleEvent(const SDL_Event& event);
};
