#pragma once

#include "CS_ChannelListener.h"

// A listener that reads and dispatches the requests of the channels it hears of.
class CS_RequestDispatcher : public CS_ChannelListener {
public:
    ~CS_RequestDispatcher() override;

    virtual void start() = 0;
};
