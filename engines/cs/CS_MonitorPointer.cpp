#include "CS_MonitorPointer.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"

CS_RCPtr<CS_ProgramMonitor*> CS_MonitorPointer::fromChannel(const CS_Channel* channel) {
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    if (channel != nullptr) {
        try {
            CS_RCPtr<CS_ComponentNode*> root = channel->getRoot();
            if (root) monitor = root->getProgramMonitor();
        } catch (...) {
            // A root that cannot answer leaves the process-wide monitor.
        }
    }
    if (!monitor) {
        try {
            monitor = CS_ProgramMonitor::getProcessMonitor();
        } catch (...) {
        }
    }
    return monitor;
}
