/*
 * Holds a thread's POSIX handle with two flags that decide how it is disposed of: an unlimited
 * join claims it, otherwise the destructor detaches it.
 */
#include "ThreadImplPthread.h"

#include <time.h>

namespace veltrane {

ThreadImplPthread::ThreadImplPthread(RCThread* owner) : ThreadImpl(owner) {}

ThreadImplPthread::~ThreadImplPthread() {
    stopSignal().set();
    if (created_.load(std::memory_order_acquire) && !joined_.load(std::memory_order_acquire)) {
        pthread_detach(handle_.load(std::memory_order_acquire));
    }
}

pthread_t ThreadImplPthread::getHandle() { return handle_.load(std::memory_order_acquire); }

void ThreadImplPthread::setHandle(pthread_t handle) {
    handle_.store(handle, std::memory_order_release);
    // Set after the handle, so whoever sees created_ true loads a valid handle.
    created_.store(true, std::memory_order_release);
}

void ThreadImplPthread::sleep(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint32_t ThreadImplPthread::getExitStatus() {
    uint32_t status = ThreadImpl::getExitStatus();
    // join reads a thread result of 1 as failure, so an error id of 1 must not become the exit
    // code.
    return status == 1 ? 0 : status;
}

uint32_t ThreadImplPthread::join(uint32_t timeoutMs) {
    if (timeoutMs != 0xFFFFFFFFu) return static_cast<uint32_t>(waitForFinish(timeoutMs));
    // The exchange lets one caller through to pthread_join, as a thread must not be joined twice.
    if (!created_.load(std::memory_order_acquire) || joined_.exchange(true)) return 0xFFFFFFFFu;
    void* result = nullptr;
    int rc = pthread_join(handle_.load(std::memory_order_acquire), &result);
    if (rc != 0) {
        // Gives the claim back, so a later join can try again or the destructor can detach.
        joined_.store(false);
        return 0xFFFFFFFFu;
    }
    return result == reinterpret_cast<void*>(1) ? 0xFFFFFFFFu : 0;
}

}  // namespace veltrane
