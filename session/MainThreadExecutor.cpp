/*
 * Carries a callable to the main thread and blocks the caller until it has run. The job lives on
 * the caller's stack and only its address travels in the event, so after a successful post
 * runAndWait must not return before handleEvent has set done. An exception crosses between the
 * threads as a stored pointer.
 */
#include "MainThreadExecutor.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "CustomEventTypes.h"
#include "MainLoop.h"
#include "MainLoopEvent.h"
#include "UiBackEnd.h"

namespace {

struct Job {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    std::exception_ptr failure;
};

}  // namespace

bool MainThreadExecutor::runAndWait(const std::function<void()>& work) {
    if (MainLoop::isMainThread()) {
        work();
        return true;
    }
    UiBackEnd* ui = UiBackEnd::get();
    uint32_t type = CustomEventTypes::executorEvent();
    if (ui == nullptr || type == CustomEventTypes::kNone) return false;
    Job job;
    job.work = &work;
    std::unique_lock<std::mutex> lock(job.mutex);
    if (!ui->postEvent(type, 0, &job, nullptr)) return false;
    job.condition.wait(lock, [&job] { return job.done; });
    if (job.failure) std::rethrow_exception(job.failure);
    return true;
}

void MainThreadExecutor::handleEvent(const MainLoopEvent& event) {
    auto* job = static_cast<Job*>(event.data1);
    if (job == nullptr) return;
    try {
        (*job->work)();
    } catch (...) {
        // Thrown again on the caller's thread: the loop goes on.
        job->failure = std::current_exception();
    }
    // Held across the notify: the waiter destroys the job once it returns, and it cannot return
    // before this lock is released.
    std::lock_guard<std::mutex> lock(job->mutex);
    job->done = true;
    job->condition.notify_all();
}
