#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "RCThread.h"

class Pinger_c;

// The thread of a Pinger_c: each run is one step of the pinger, which waits on
// the pinger's stop signal itself. The pinger and its thread refer to each
// other; the pinger's release and the end of the thread break the cycle.
class PingerThread : public veltrane::RCThread {
public:
    // The starting thread waits this long after the thread was created.
    static constexpr uint32_t kStartDelayMs = 1000;

    explicit PingerThread(Pinger_c* pinger);
    ~PingerThread() override;

    uint32_t run(bool& keepGoing) override;
    void onStarted() override;
    // Also wakes the pinger's wait, so the thread ends at once.
    void requestStop() override;
    // Drops the pinger.
    void releaseResources() override;

private:
    CS_RCPtr<Pinger_c*> m_pinger;
};
