#pragma once

#include <pthread.h>

#include <cstdint>

#include "CS_RCPtr.h"
#include "TObjectMap.h"

namespace veltrane {

class RCThread;
class ThreadImpl;

// Takes over the making of thread implementations and drives the bodies of the
// registered threads from one caller's thread, each within a share of a budget.
// Once installed, every new RCThread gets its implementation from the manager.
class ThreadManager {
public:
    ThreadManager();
    // The handle of the thread whose body runs now, 0 when none.
    virtual pthread_t getCurrentThreadHandle();
    virtual ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    virtual ThreadImpl* createImpl(RCThread* thread) = 0;
    virtual void destroyImpl(ThreadImpl* impl) = 0;

    // Once per process (the manager is kept, not owned); a second install throws.
    static void install(ThreadManager* manager);
    // The installed manager, null when none.
    static ThreadManager* get();

    // Register and forget a thread under its handle; failures throw.
    void addThread(RCThread* thread);
    void removeThread(RCThread* thread);

    // Gives every registered thread budget/count ms and goes round again while
    // one of them used its share up. 0xFFFFFFFF without threads; 258 when the
    // budget ran out (the next call resumes where this one stopped), else 0.
    uint32_t runThreads(uint32_t budgetMs);

private:
    using Map = TObjectMap<pthread_t, CS_RCPtr<RCThread>>;
    Map threads_;
    TObjectMapKeys<pthread_t, CS_RCPtr<RCThread>> pending_;
    bool pendingActive_ = false;
    CS_RCPtr<RCThread> current_;
};

}  // namespace veltrane
