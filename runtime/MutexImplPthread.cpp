#include "MutexImplPthread.h"

MutexImplPthread::MutexImplPthread() {
#ifdef PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
    // Static initialiser: every smart pointer makes one of these, so skip the attribute calls.
    mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
#else
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
#endif
}

MutexImplPthread::~MutexImplPthread() { pthread_mutex_destroy(&mutex_); }

int MutexImplPthread::lock() { return pthread_mutex_lock(&mutex_); }

bool MutexImplPthread::unlock() { return pthread_mutex_unlock(&mutex_) == 0; }
