#pragma once

// Plugs the session side into the main loop: the start event's session
// thread and the host-address window of UI request 1. Once, before the loop runs.
class ClientSessionHandlers {
public:
    static void install();
};
