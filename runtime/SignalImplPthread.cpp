#include "SignalImplPthread.h"

#include <cerrno>

#include "SynchronizedImplPthread.h"

SignalImplPthread::SignalImplPthread() {
    pthread_mutex_init(&mutex_, nullptr);
    SynchronizedImplPthread::initMonotonicCondition(&changed_);
}

SignalImplPthread::~SignalImplPthread() {
    pthread_mutex_lock(&mutex_);
    flag_ = true;
    seen_.store(true, std::memory_order_release);
    closing_ = true;
    pthread_cond_broadcast(&changed_);
    // Waiters announce their exit on the same condition.
    while (waiters_ > 0) pthread_cond_wait(&changed_, &mutex_);
    pthread_mutex_unlock(&mutex_);
    pthread_cond_destroy(&changed_);
    pthread_mutex_destroy(&mutex_);
}

int SignalImplPthread::set() {
    pthread_mutex_lock(&mutex_);
    flag_ = true;
    seen_.store(true, std::memory_order_release);
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
    return 1;
}

int SignalImplPthread::reset() {
    pthread_mutex_lock(&mutex_);
    flag_ = false;
    seen_.store(false, std::memory_order_release);
    pthread_mutex_unlock(&mutex_);
    return 1;
}

int SignalImplPthread::wait(uint32_t timeoutMs) {
    pthread_mutex_lock(&mutex_);
    if (flag_ || timeoutMs == 0) {
        int answer = flag_ ? 0 : 258;
        pthread_mutex_unlock(&mutex_);
        return answer;
    }
    ++waiters_;
    int rc = 0;
    if (timeoutMs == 0xFFFFFFFFu) {
        while (!flag_ && rc == 0) rc = pthread_cond_wait(&changed_, &mutex_);
    } else {
        timespec deadline = SynchronizedImplPthread::deadlineAfter(timeoutMs);
        while (!flag_ && rc == 0) rc = pthread_cond_timedwait(&changed_, &mutex_, &deadline);
    }
    // Set just as the time ran out counts as set.
    if (flag_) rc = 0;
    --waiters_;
    if (closing_ && waiters_ == 0) pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&mutex_);
    return rc == ETIMEDOUT ? 258 : rc;
}

bool SignalImplPthread::isSet() { return seen_.load(std::memory_order_acquire); }

int32_t SignalImplPthread::waiting() {
    pthread_mutex_lock(&mutex_);
    int32_t n = waiters_;
    pthread_mutex_unlock(&mutex_);
    return n;
}
