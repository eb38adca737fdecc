/*
 * Runs a subclass's run method on a pthread and lets other threads ask it to stop, wait for it and
 * read its exit value. Stopping is cooperative: requestStop only sets a flag that run has to poll.
 * joined_ is claimed by atomic exchange, so join and the destructor do not both join the same
 * handle.
 */
#include "CS_Thread.h"

#include <sys/resource.h>
#include <time.h>

CS_Thread::CS_Thread() = default;

void CS_Thread::requestStop() { stop_.store(true, std::memory_order_release); }

void CS_Thread::clearStopRequest() { stop_.store(false, std::memory_order_release); }

CS_Thread::~CS_Thread() {
    if (!started_) return;
    stop_.store(true, std::memory_order_release);
    if (!joined_.exchange(true)) {
        if (pthread_equal(handle_, pthread_self())) {
            pthread_detach(handle_);
        } else {
            pthread_join(handle_, nullptr);
        }
    }
    started_.store(false);
}

bool CS_Thread::start() {
    std::lock_guard<std::mutex> guard(startMutex_);
    if (started_) return false;
    pthread_t handle;
    // On failure started_ is still false, so start may be called again.
    if (pthread_create(&handle, nullptr, &CS_Thread::entry, this) != 0) return false;
    handle_ = handle;
    threadId_.store(handle, std::memory_order_release);
    joined_.store(false);
    started_.store(true, std::memory_order_release);
    return true;
}

void* CS_Thread::entry(void* self) {
    CS_Thread* thread = static_cast<CS_Thread*>(self);
    { std::lock_guard<std::mutex> started(thread->startMutex_); }
    try {
        thread->run();
    } catch (...) {
    }
    return nullptr;
}

intptr_t CS_Thread::join() {
    if (!started_ || joined_.exchange(true)) return getExitValue();
    // A failed join gives the claim back, so a later join or the destructor can try again.
    if (pthread_join(handle_, nullptr) != 0) joined_.store(false);
    return getExitValue();
}

void CS_Thread::exit(intptr_t value) {
    // The value is stored before the flag, so a thread that sees hasExited return true also reads
    // this value.
    exitValue_.store(value, std::memory_order_release);
    exited_.store(true, std::memory_order_release);
}

int CS_Thread::sleep(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts and the loop
    // sleeps for just that. 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0) {
    }
    return 0;
}

int CS_Thread::getPriority() { return getpriority(PRIO_PROCESS, 0); }

void CS_Thread::setPriority(int priority) { setpriority(PRIO_PROCESS, 0, priority); }
