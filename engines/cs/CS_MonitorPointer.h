#pragma once

#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"

class CS_Channel;

// How channel locks and request objects find the monitor to record in; kept
// for callers of the older name (see CS_ProgramMonitor::fromChannel).
class CS_MonitorPointer {
public:
    // Never throws; empty only before the monitor layer exists.
    static CS_RCPtr<CS_ProgramMonitor*> fromChannel(const CS_Channel* channel) {
        return CS_ProgramMonitor::fromChannel(channel);
    }
};
