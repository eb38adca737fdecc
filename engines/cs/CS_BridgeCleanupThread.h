#pragma once

#include <cstdint>
#include <memory>

#include "CS_Bridge.h"
#include "CS_RCPtr.h"
#include "RCThread.h"
#include "TObjectMap.h"

// The process-wide thread that collects bridge components whose release waits
// for channels that never go: every 5 s it runs the final release (reason 14)
// of each bridge whose local release started more than 120 s ago. A bridge
// leaves it when its final release runs, whoever runs it.
class CS_Bridge::CleanupThread : public veltrane::RCThread {
public:
    static constexpr int32_t kCollectReason = 14;

    CleanupThread();
    ~CleanupThread() override;

    // Holds a reference to the bridge until it leaves.
    void addBridge(CS_Bridge* bridge);
    void removeBridge(CS_Bridge* bridge);
    bool containsBridge(CS_Bridge* bridge);
    size_t getBridgeCount();

    // One round; answers the wait before the next.
    uint32_t run(bool& keepGoing) override;

private:
    std::unique_ptr<TObjectMap<int32_t, CS_RCPtr<CS_Bridge*>>> m_bridges;
};
