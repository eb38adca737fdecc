#pragma once

#include <cstdint>

// The private event numbers through which other threads reach the main thread.
// The main program registers them once at start-up, before any poster runs;
// afterwards they never change.
class CustomEventTypes {
public:
    // How many consecutive numbers the main loop registers: the four private
    // events and the main-thread executor's own.
    static constexpr uint32_t kCount = 5;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // base, base + 1, ... become ChannelEvent, UiRequestEvent,
    // OperationMarkerEvent, StartEvent and the executor's event.
    static void setBase(uint32_t base);
    // kNone until setBase.
    static uint32_t getBase();
    static bool isRegistered() { return getBase() != kNone; }

    static uint32_t channelEvent();
    static uint32_t uiRequestEvent();
    static uint32_t operationMarkerEvent();
    static uint32_t startEvent();
    static uint32_t executorEvent();
};
