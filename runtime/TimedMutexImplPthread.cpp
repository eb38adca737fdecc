#include "TimedMutexImplPthread.h"

#include <cerrno>

#include "SynchronizedImplPthread.h"

TimedMutexImplPthread::TimedMutexImplPthread() {
    pthread_mutex_init(&guard_, nullptr);
    SynchronizedImplPthread::initMonotonicCondition(&released_);
}

TimedMutexImplPthread::~TimedMutexImplPthread() {
    pthread_cond_destroy(&released_);
    pthread_mutex_destroy(&guard_);
}

int TimedMutexImplPthread::lock(uint32_t timeoutMs) {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&guard_);
    if (depth_ > 0 && pthread_equal(holder_, self)) {
        ++depth_;
        pthread_mutex_unlock(&guard_);
        return 0;
    }
    int rc = 0;
    if (depth_ > 0) {
        if (timeoutMs == 0) {
            rc = ETIMEDOUT;
        } else if (timeoutMs == 0xFFFFFFFFu) {
            ++waiters_;
            while (depth_ > 0 && rc == 0) rc = pthread_cond_wait(&released_, &guard_);
            --waiters_;
        } else {
            timespec deadline = SynchronizedImplPthread::deadlineAfter(timeoutMs);
            ++waiters_;
            while (depth_ > 0 && rc == 0) rc = pthread_cond_timedwait(&released_, &guard_, &deadline);
            --waiters_;
        }
        // Freed just as the time ran out: take it.
        if (depth_ == 0) rc = 0;
    }
    if (rc == 0) {
        holder_ = self;
        depth_ = 1;
    }
    pthread_mutex_unlock(&guard_);
    if (rc == ETIMEDOUT) return 258;
    return rc;
}

bool TimedMutexImplPthread::unlock() {
    pthread_mutex_lock(&guard_);
    if (depth_ == 0 || !pthread_equal(holder_, pthread_self())) {
        pthread_mutex_unlock(&guard_);
        return false;
    }
    bool freed = --depth_ == 0;
    if (freed) {
        holder_ = pthread_t{};
        // Under the guard: the next holder may destroy this object as soon as it runs.
        if (waiters_ > 0) pthread_cond_signal(&released_);
    }
    pthread_mutex_unlock(&guard_);
    return true;
}
