#pragma once

#include <cstdint>

class CS_ChannelProcessorSDL;

// A heap record that travels with a channel event; the main thread's handler
// frees it.
class CS_ChannelEventRecord {
public:
    virtual ~CS_ChannelEventRecord();
};

// One channel event: what happened (the processor's event codes), the
// processor that handles it and its record (null for codes without one).
struct CS_ChannelEvent {
    int32_t code = 0;
    CS_ChannelProcessorSDL* processor = nullptr;
    CS_ChannelEventRecord* record = nullptr;
};

// How protocol code hands work to the main thread without knowing its event
// loop: the loop's platform layer installs one at start-up and, for every event
// posted here, calls CS_ChannelProcessorMAC::processEvent on the main thread,
// one event at a time and in posting order.
class CS_MainThreadHandOver {
public:
    virtual ~CS_MainThreadHandOver();

    // Queues the event for the main thread; false when it could not be queued,
    // and the record then stays the caller's.
    virtual bool postChannelEvent(const CS_ChannelEvent& event) = 0;

    // The installed hand-over (not owned); null when none is installed.
    static CS_MainThreadHandOver* get();
    // Answers the previous one; null removes it.
    static CS_MainThreadHandOver* install(CS_MainThreadHandOver* handOver);
};
