#pragma once

#include <pthread.h>

#include <cstdint>

#include "RCObject.h"

namespace veltrane {

class ThreadImpl;

// Reference-counted thread whose body is a loop of steps: run does one step and
// answers the milliseconds to wait before the next (0 goes on at once, 0xFFFFFFFF
// waits for a stop request). The loop ends when the stop signal is set; the body
// then calls releaseResources on the thread. The implementation holds a reference
// to the thread object until the body has ended, so a running thread stays alive.
class RCThread : public RCObject {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    static constexpr int kTimeout = 258;

    RCThread();
    ~RCThread() override;
    RCThread(const RCThread&) = delete;
    RCThread& operator=(const RCThread&) = delete;

    virtual uint32_t getExitCode();
    // One step. Sets keepGoing when a budgeted run should take the next step at once.
    virtual uint32_t run(bool& keepGoing) = 0;
    // Called on the starting thread after the thread was created.
    virtual void onStarted();
    // Called on the new thread before the first step.
    virtual void onThreadStart();
    // Sets the stop signal; overrides that wake a blocked step call the base.
    virtual void requestStop();
    // Called on the thread once the step loop has ended.
    virtual void releaseResources();

    // Creates the thread; throws the framework's exception when it cannot.
    void start();
    // Requests the stop and waits up to ms for the body to end: 0 when it ended,
    // 258 when the time ran out. 0 ms only checks.
    int stop(uint32_t ms);
    // Waits up to ms for the body to end without requesting the stop; 0 or 258.
    int waitForStop(uint32_t ms);
    bool isStopRequested();
    bool hasStarted() const;
    bool hasFinished() const;

    pthread_t getHandle();
    int getPriority();
    void setPriority(int priority);
    void sleep(uint32_t ms);

    // Runs the body on the calling thread within a budget (for a thread manager):
    // 5 finished, 3 quietly terminated, 0 failed, 1 not due or paused, 7 budget used.
    uint32_t runInCurrentThread(uint32_t budgetMs);

    ThreadImpl* getImpl() const { return impl_; }

private:
    ThreadImpl* impl_;
};

}  // namespace veltrane
