#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "Mutex.h"
#include "Signal.h"

// A call that runs exactly once: the first caller runs the body, later callers
// wait for it and answer its stored result.
class OneTimeMethod {
public:
    // State words as getState answers them; any other value is the body's result.
    enum State : int32_t {
        Threw = 2,
        Running = 4,
        Destroyed = 5,
        NotRun = 6,
    };
    // Answers of execute and waitForCompletion besides the body's result.
    enum Answer : int32_t {
        Completed = 0,
        TimedOut = 7,
        WaitFailed = 5,
        CalledFromBody = 4,
        NoParameters = 5,
    };

    class Parameters {
    public:
        virtual ~Parameters() = default;
        // A heap copy of these parameters.
        virtual Parameters* clone() const = 0;
    };

    OneTimeMethod();
    virtual ~OneTimeMethod();
    OneTimeMethod(const OneTimeMethod&) = delete;
    OneTimeMethod& operator=(const OneTimeMethod&) = delete;

    // First call: keeps a copy of p (when given), runs the body and answers its
    // result, or 2 when the body threw. Later calls wait up to timeoutMs for
    // the first to finish and answer its result; 7 when the wait timed out
    // (at once for the thread running the body), 5 when it failed.
    int32_t execute(const Parameters* p, uint32_t timeoutMs);
    // 0 once the body has finished, 7 on timeout, 5 on a wait error;
    // 4 at once when called by the thread running the body.
    int32_t waitForCompletion(uint32_t timeoutMs);
    // 6 not yet run, 4 running, 2 the body threw, else the body's result.
    int32_t getState();

    // The method's mutex; subclasses guard their own fields with it.
    int lock() { return mutex_.lock(); }
    bool unlock() { return mutex_.unlock(); }

    // 6 before the first run, 5 when no parameters are kept, otherwise hands
    // out the kept copy (still owned by the method) and answers 0.
    int32_t getParameters(Parameters*& out);

protected:
    // The body. Runs without the method's mutex held.
    virtual int32_t invoke(Parameters* params) = 0;

private:
    // Kept apart from the body's result, so that no result can pass for a state.
    enum class Phase { NotRun, Running, Done, Threw, Destroyed };

    int32_t answerLocked() const;

    Signal completed_;
    Mutex mutex_;
    // Changed under the mutex; atomic so that a method not yet run is told without it.
    std::atomic<Phase> phase_{Phase::NotRun};
    int32_t result_ = 0;
    pthread_t runner_{};
    std::unique_ptr<Parameters> params_;
};
