#pragma once

#include <atomic>

#include "ThreadImpl.h"

namespace veltrane {

// ThreadImpl over a POSIX thread.
class ThreadImplPthread : public ThreadImpl {
public:
    explicit ThreadImplPthread(RCThread* owner);
    // Sets the stop signal and detaches a thread that was not joined.
    ~ThreadImplPthread() override;

    pthread_t getHandle() override;
    void sleep(uint32_t ms) override;
    // The base value, with 1 reported as 0.
    uint32_t getExitStatus() override;

    // 0xFFFFFFFF joins the thread: 0, or all ones when the join failed or the
    // thread answered 1. Any other timeout waits for the body to end: 0 or 258.
    uint32_t join(uint32_t timeoutMs);

protected:
    void setHandle(pthread_t handle);

private:
    std::atomic<pthread_t> handle_{0};
    std::atomic<bool> created_{false};
    std::atomic<bool> joined_{false};
};

}  // namespace veltrane
