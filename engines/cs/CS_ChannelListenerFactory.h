#pragma once

class CS_Channel;
class CS_ChannelListener;

// Gives the listeners of new channels: a bridge asks it for the listener of
// every channel it opens with listener id 0.
class CS_ChannelListenerFactory {
public:
    virtual ~CS_ChannelListenerFactory();

    // The listener for the channel; null when none can be had.
    virtual CS_ChannelListener* createListener(CS_Channel* channel) = 0;
    // Takes back a listener that createListener gave; true when it was taken.
    virtual bool releaseListener(CS_ChannelListener* listener) = 0;
};
