/*
 * Keeps registered threads in a map under their handles and runs their bodies in turn on whichever
 * thread calls runThreads(). The pass over the handles lives in pending_ and pendingActive_, so it
 * outlasts a call whose budget ran out. current_ holds the thread whose body runs now, which lets
 * getCurrentThreadHandle() answer for that one and not for the real calling thread.
 */
#include "ThreadManager.h"

#include <atomic>

#include "RCThread.h"
#include "SimpleTimer.h"
#include "ThreadFailureReporter.h"

namespace veltrane {

namespace {
std::atomic<ThreadManager*> g_manager{nullptr};
}

ThreadManager::ThreadManager() : threads_(20), pending_(threads_) {}

ThreadManager::~ThreadManager() = default;

pthread_t ThreadManager::getCurrentThreadHandle() {
    CS_RCPtr<RCThread> current(current_);
    return current ? current->getHandle() : 0;
}

void ThreadManager::install(ThreadManager* manager) {
    ThreadManager* expected = nullptr;
    // The exchange succeeds only while no manager is set, so of two racing callers one wins and
    // the other fails.
    if (manager == nullptr || !g_manager.compare_exchange_strong(expected, manager)) {
        ThreadFailureReporter::fail(L"The thread manager has already been initialized.", 0);
    }
}

ThreadManager* ThreadManager::get() { return g_manager.load(std::memory_order_acquire); }

void ThreadManager::addThread(RCThread* thread) {
    CS_RCPtr<RCThread> held(thread);
    if (!held || !threads_.insert(thread->getHandle(), held)) {
        ThreadFailureReporter::fail(L"ThreadManager failed to add thread.", 0);
    }
}

void ThreadManager::removeThread(RCThread* thread) {
    CS_RCPtr<RCThread> removed;
    if (thread == nullptr || !threads_.remove(thread->getHandle(), removed)) {
        ThreadFailureReporter::fail(L"ThreadManager failed to remove thread.", 0);
    }
}

uint32_t ThreadManager::runThreads(uint32_t budgetMs) {
    SimpleTimer timer;
    bool again = true;
    while (again && timer.elapsed() < budgetMs) {
        again = false;
        if (!pendingActive_) {
            pending_.refresh();
            pendingActive_ = true;
        }
        if (pending_.size() == 0) {
            pendingActive_ = false;
            return 0xFFFFFFFFu;
        }
        // 100 ms over 3 threads gives 33 ms each; with more threads than milliseconds the share is
        // 0.
        uint32_t share = budgetMs / static_cast<uint32_t>(pending_.size());
        pthread_t key{};
        while (pending_.hasMore()) {
            // pendingActive_ stays true here, so the next call goes on with the remaining keys
            // without a refresh.
            if (timer.elapsed() >= budgetMs) return RCThread::kTimeout;
            pending_.next(key);
            CS_RCPtr<RCThread> thread;
            // A key whose thread has left the map is passed over.
            if (!threads_.find(key, thread) || !thread) continue;
            current_ = thread;
            uint32_t answer = thread->runInCurrentThread(share);
            current_ = nullptr;
            if (answer == 7) again = true;
        }
        pendingActive_ = false;
    }
    return timer.elapsed() >= budgetMs ? RCThread::kTimeout : 0;
}

}  // namespace veltrane
