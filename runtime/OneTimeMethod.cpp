/*
 * Lets one thread claim the body by moving phase_ from NotRun to Running under mutex_, then runs
 * it unlocked. The claimant stores phase and result under the mutex before it sets completed_, on
 * which later callers wait before they read the stored answer. runner_ names the claiming thread,
 * so that a call from inside the body is answered at once.
 */
#include "OneTimeMethod.h"

#include "Synchronized.h"

OneTimeMethod::OneTimeMethod() = default;

OneTimeMethod::~OneTimeMethod() {
    Synchronized guard(mutex_);
    phase_ = Phase::Destroyed;
    runner_ = pthread_t{};
    params_.reset();
}

// The caller must hold mutex_, which guards result_.
int32_t OneTimeMethod::answerLocked() const {
    switch (phase_) {
        case Phase::NotRun:
            return NotRun;
        case Phase::Running:
            return Running;
        case Phase::Threw:
            return Threw;
        case Phase::Destroyed:
            return Destroyed;
        case Phase::Done:
            break;
    }
    return result_;
}

int32_t OneTimeMethod::execute(const Parameters* p, uint32_t timeoutMs) {
    mutex_.lock();
    if (phase_ == Phase::NotRun) {
        phase_ = Phase::Running;
        runner_ = pthread_self();
        // Released so that other threads can ask for the state while the body runs.
        mutex_.unlock();
        int32_t result = 0;
        bool threw = false;
        try {
            if (p != nullptr) {
                // Cloned before the lock is taken, so clone runs unlocked like the body; if it
                // throws, the call counts as one whose body threw.
                std::unique_ptr<Parameters> copy(p->clone());
                Synchronized guard(mutex_);
                if (copy) params_ = std::move(copy);
            }
            result = invoke(params_.get());
        } catch (...) {
            threw = true;
        }
        {
            Synchronized guard(mutex_);
            phase_ = threw ? Phase::Threw : Phase::Done;
            result_ = threw ? Threw : result;
            runner_ = pthread_t{};
        }
        // Set last: a waiter that wakes must find the final phase and result.
        completed_.set();
        return threw ? Threw : result;
    }
    // The body calling its own method would wait for itself.
    bool fromBody = phase_ == Phase::Running && pthread_equal(runner_, pthread_self());
    mutex_.unlock();
    if (fromBody) return TimedOut;
    try {
        int w = completed_.waitTimeout(timeoutMs);
        if (w == 0) {
            Synchronized guard(mutex_);
            return answerLocked();
        }
        return w == 258 ? TimedOut : WaitFailed;
    } catch (...) {
        return Threw;
    }
}

int32_t OneTimeMethod::waitForCompletion(uint32_t timeoutMs) {
    {
        Synchronized guard(mutex_);
        if (phase_ == Phase::Running && pthread_equal(runner_, pthread_self())) return CalledFromBody;
    }
    int w = completed_.waitTimeout(timeoutMs);
    if (w == 0) return Completed;
    return w == 258 ? TimedOut : WaitFailed;
}

int32_t OneTimeMethod::getState() {
    // The common question on every request: has it run? No lock for that.
    if (phase_.load(std::memory_order_acquire) == Phase::NotRun) return NotRun;
    Synchronized guard(mutex_);
    return answerLocked();
}

int32_t OneTimeMethod::getParameters(Parameters*& out) {
    Synchronized guard(mutex_);
    // out is left untouched unless the answer is 0.
    if (phase_ == Phase::NotRun) return NotRun;
    if (!params_) return NoParameters;
    out = params_.get();
    return 0;
}
