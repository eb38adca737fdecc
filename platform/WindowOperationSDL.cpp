/*
 * Queues a marker event before and after a window operation, with data1 1 for the start and 0 for
 * the end.
 */
#include "WindowOperationSDL.h"

#include <SDL.h>

#include <cstring>

namespace {
void pushBracket(int32_t data1) {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = WindowOperationSDL::kEventId;
    event.window.data1 = data1;
    // The window id stays 0, as the marker belongs to no window.
    SDL_PushEvent(&event);
}
}  // namespace

void WindowOperationSDL::begin() { pushBracket(1); }

void WindowOperationSDL::end() {
    SDL_PumpEvents();
    pushBracket(0);
}
