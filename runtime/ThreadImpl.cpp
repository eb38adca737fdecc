/*
 * Runs a thread body as repeated calls of the owner's run, either without limit on a real thread
 * or in budgeted slices that the caller repeats. A budgeted call may return between steps with the
 * body still alive; delay_ and timer_ carry the pending delay to the next call. A stop signal or
 * an exception leads to finish, which releases resources and marks the body ended, the state
 * waitForFinish polls for.
 */
#include "ThreadImpl.h"

#include <time.h>

#include <algorithm>
#include <exception>

#include "RCThread.h"
#include "ThreadFailureReporter.h"
#include "ThreadManager.h"

namespace veltrane {

namespace {

void sleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time back to ts, so the loop sleeps only the
    // rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

ThreadImpl::ThreadImpl(RCThread* owner) : owner_(owner) {}

ThreadImpl::~ThreadImpl() = default;

uint32_t ThreadImpl::getExitCode() { return exitCode_.load(std::memory_order_acquire); }

void ThreadImpl::signalStop() { stop_.set(); }

uint32_t ThreadImpl::getExitStatus() { return static_cast<uint32_t>(ThreadFailureReporter::lastErrorId()); }

void ThreadImpl::beforeStep() {}

void ThreadImpl::afterStep(uint32_t, bool) {}

int ThreadImpl::waitForFinish(uint32_t ms) {
    if (hasFinished()) return 0;
    if (ms == 0) return RCThread::kTimeout;
    SimpleTimer timer;
    for (;;) {
        uint32_t slice = 10;
        if (ms != RCThread::kInfinite) {
            uint32_t elapsed = timer.elapsed();
            if (elapsed >= ms) return hasFinished() ? 0 : RCThread::kTimeout;
            // The last slice is shortened to meet the timeout: 25 ms is waited as about 10, 10 and
            // 5.
            slice = std::min<uint32_t>(slice, ms - elapsed);
        }
        sleepMs(slice);
        if (hasFinished()) return 0;
    }
}

uint32_t ThreadImpl::run(uint32_t budgetMs) {
    // Our own reference: the thread object may be dropped by everyone else meanwhile.
    CS_RCPtr<RCThread> self(owner_);
    RCThread* owner = self.get();
    // The body has already ended and finish has cleared owner_.
    if (owner == nullptr) return kFailed;
    const bool budgeted = budgetMs != RCThread::kInfinite;
    uint32_t answer;
    try {
        // The exchange lets onThreadStart run on the first call only, however many budgeted calls
        // follow.
        if (!started_.exchange(true, std::memory_order_acq_rel)) owner->onThreadStart();
        // A budgeted body waits out the delay its last step asked for.
        if (budgeted && delay_ != 0 && timer_.elapsed() < delay_) return kNotDue;
        SimpleTimer slice;
        for (;;) {
            beforeStep();
            bool keepGoing = false;
            uint32_t delay = owner->run(keepGoing);
            delay_ = delay;
            afterStep(delay, keepGoing);
            if (!budgeted) {
                // The delay is spent waiting on the stop signal, so a stop cuts it short.
                // keepGoing has no effect here.
                if (stop_.waitTimeout(delay) == 0) break;
                continue;
            }
            if (stop_.waitTimeout(0) == 0) break;
            // Tested after a step, so a slice can overrun by one step. With a budget of 20 and 15
            // ms steps that ask for no delay and keep going, the second step ends at 30 and the
            // call returns kBudgetUsed.
            if (slice.elapsed() > budgetMs) {
                timer_.restart();
                return kBudgetUsed;
            }
            if (delay != 0) {
                timer_.restart();
                return kNotDue;
            }
            // delay_ is 0 here, so the next call runs a step at once.
            if (!keepGoing) return kNotDue;
        }
        answer = kFinished;
    } catch (const std::exception& e) {
        int id = 0;
        ThreadFailureReporter* reporter = ThreadFailureReporter::get();
        if (reporter != nullptr && reporter->isFrameworkException(e, id)) {
            // Quiet termination still passes through finish below; only the log line and the
            // answer differ.
            if (id == kQuietTerminationId) {
                ThreadFailureReporter::reportThreadDetach();
                answer = kQuietlyTerminated;
            } else {
                ThreadFailureReporter::reportError(L"Caught Exception while executing thread %d.",
                                                   static_cast<int>(getHandle()));
                answer = kFailed;
            }
        } else {
            ThreadFailureReporter::reportError(L"Caught exception while executing thread %d.",
                                               static_cast<int>(getHandle()));
            answer = kFailed;
        }
    } catch (...) {
        ThreadFailureReporter::reportError(L"Caught exception while executing thread %d.",
                                           static_cast<int>(getHandle()));
        answer = kFailed;
    }
    return finish(owner, answer);
}

// Every way out of the loop ends the body: resources are released, the thread
// counts as finished and the reference held for the body goes.
uint32_t ThreadImpl::finish(RCThread* owner, uint32_t answer) {
    try {
        owner->releaseResources();
    } catch (...) {
        ThreadFailureReporter::reportError(L"Caught exception while releases resources for thread %d.",
                                           static_cast<int>(getHandle()));
        // Reported before getExitStatus reads the last error id, so the exit code can reflect this
        // failure.
        ThreadFailureReporter::reportLastErrorId(kUnknownExceptionId);
    }
    // Stored before finished_, so a thread that sees hasFinished() true also reads the final exit
    // code.
    exitCode_.store(getExitStatus(), std::memory_order_release);
    if (ThreadManager* manager = ThreadManager::get()) {
        try {
            manager->removeThread(owner);
        } catch (...) {
        }
    }
    finished_.store(true, std::memory_order_release);
    // The reference held by run still keeps the owner alive here. Later calls of run find no owner
    // and answer kFailed.
    owner_ = nullptr;
    return answer;
}

}  // namespace veltrane
