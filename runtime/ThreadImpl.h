#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "CS_RCPtr.h"
#include "Signal.h"
#include "SimpleTimer.h"

namespace veltrane {

class RCThread;

// Platform part of an RCThread: its flags, stop signal, exit code and the body's
// step loop. Holds a reference to its thread object from construction until the
// body has ended.
class ThreadImpl {
public:
    // Answers of run.
    static constexpr uint32_t kFailed = 0;
    static constexpr uint32_t kNotDue = 1;
    static constexpr uint32_t kQuietlyTerminated = 3;
    static constexpr uint32_t kFinished = 5;
    static constexpr uint32_t kBudgetUsed = 7;
    // The framework's quiet termination: ends a body without a log line.
    static constexpr int kQuietTerminationId = 11376;
    static constexpr int kUnknownExceptionId = 3012;

    explicit ThreadImpl(RCThread* owner);
    virtual ~ThreadImpl();
    ThreadImpl(const ThreadImpl&) = delete;
    ThreadImpl& operator=(const ThreadImpl&) = delete;

    virtual uint32_t getExitCode();
    virtual int getPriority() = 0;
    virtual pthread_t getHandle() = 0;
    virtual void setPriority(int priority) = 0;
    // Sets the stop signal.
    virtual void signalStop();
    virtual void sleep(uint32_t ms) = 0;
    virtual void start() = 0;
    // Exit code of a body that ended: the thread's last error id.
    virtual uint32_t getExitStatus();
    virtual void beforeStep();
    virtual void afterStep(uint32_t delay, bool keepGoing);

    // The body: the step loop until the stop signal is set. budgetMs is
    // 0xFFFFFFFF for a real thread; see RCThread::runInCurrentThread for the answers.
    uint32_t run(uint32_t budgetMs);

    bool hasStarted() const { return started_.load(std::memory_order_acquire); }
    bool hasFinished() const { return finished_.load(std::memory_order_acquire); }
    Signal& stopSignal() { return stop_; }
    // Waits up to ms (checking at least every 10 ms) for the body to end; 0 or 258.
    int waitForFinish(uint32_t ms);

protected:
    // A new reference to the thread object, empty once the body has ended.
    CS_RCPtr<RCThread> owner() const { return owner_; }
    // Drops the reference held for the body (when the body can no longer run).
    void releaseOwner() { owner_ = nullptr; }

private:
    uint32_t finish(RCThread* owner, uint32_t answer);

    std::atomic<uint32_t> exitCode_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    Signal stop_;
    CS_RCPtr<RCThread> owner_;
    uint32_t delay_ = 0;
    SimpleTimer timer_;
};

}  // namespace veltrane
