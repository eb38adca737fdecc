#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// One-shot thread object: run is called once on a new thread; an exception that
// leaves run is dropped. A subclass whose run uses its own fields stops and joins
// the thread in its own destructor (requestStop, then join), before those fields go.
class CS_Thread {
public:
    CS_Thread();

    virtual void requestStop();
    virtual void clearStopRequest();
    // A thread still running is asked to stop and waited for (a thread that
    // destroys its own object is detached instead).
    virtual ~CS_Thread();
    CS_Thread(const CS_Thread&) = delete;
    CS_Thread& operator=(const CS_Thread&) = delete;

    virtual void run() = 0;

    // Creates the thread; false when it could not be created.
    bool start();
    // Waits for run to end; answers the exit value (0 when run did not call exit).
    // Answers 0 at once when no thread was started or it was joined already.
    intptr_t join();
    // Records the exit value; run returns by itself afterwards.
    void exit(intptr_t value);

    bool isStopRequested() const { return stop_.load(std::memory_order_acquire); }
    bool hasExited() const { return exited_.load(std::memory_order_acquire); }
    intptr_t getExitValue() const { return exitValue_.load(std::memory_order_acquire); }
    pthread_t getThreadId() const { return threadId_.load(std::memory_order_acquire); }

    static int sleep(uint32_t ms);
    static int getPriority();
    static void setPriority(int priority);

private:
    static void* entry(void* self);

    std::atomic<bool> stop_{false};
    std::atomic<intptr_t> exitValue_{0};
    std::atomic<bool> exited_{false};
    std::atomic<pthread_t> threadId_{0};
    pthread_t handle_{};
    // Held by start until its bookkeeping is written; the body waits for it, so
    // a body that ends and frees its object at once cannot race start.
    std::mutex startMutex_;
    std::atomic<bool> started_{false};
    std::atomic<bool> joined_{false};
};
