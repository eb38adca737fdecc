#pragma once

#include "CS_MainThreadHandOver.h"

class CS_ChannelProcessorSDL;

// The main thread's handler of channel events. The main loop calls it for
// every channel event, one at a time; it frees (or posts again) the event's
// record and never throws into the loop.
class CS_ChannelProcessorMAC {
public:
    static void processEvent(CS_ChannelProcessorSDL* processor, const CS_ChannelEvent& event);

private:
    static void dispatch(CS_ChannelProcessorSDL* processor, CS_ChannelEventRecord* record);
    static void closeChannel(CS_ChannelEventRecord* record);
    static void closeConnection(CS_ChannelProcessorSDL* processor, CS_ChannelEventRecord* record);
};
