#pragma once

#include <cstdint>

class CS_Channel;

// What a channel tells its listener when data arrives or the channel closes. A
// channel tells it under the channel's lock: listeners only post an event or
// queue the channel, and never read under that lock.
class CS_ChannelListener {
public:
    virtual ~CS_ChannelListener();

    // byteCount bytes have arrived; answers 0.
    virtual int32_t dataAvailable(CS_Channel* channel, int32_t byteCount) = 0;
    // True when the listener takes care of destroying the channel.
    virtual bool channelClosing(CS_Channel* channel) = 0;
};
