#pragma once

#include <cstdint>

// The private window event that brackets the client's own window operations,
// so the main loop can tell the events they cause from the user's actions.
class WindowOperationSDL {
public:
    static constexpr uint8_t kEventId = 55;
    static void begin();
    // Pumps first, so the operation's own events sit inside the bracket.
    static void end();
};
