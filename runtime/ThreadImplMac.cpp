/*
 * Starts the body on a new POSIX thread and turns its outcome into the thread's result. start and
 * threadMain meet at m_startMutex, which start holds until the handle is stored.
 */
#include "ThreadImplMac.h"

#include <sys/resource.h>

#include <cstdint>

#include "RCThread.h"
#include "ThreadFailureReporter.h"

namespace veltrane {

ThreadImplMac::ThreadImplMac(RCThread* owner) : ThreadImplPthread(owner) {}

int ThreadImplMac::getPriority() { return getpriority(PRIO_PROCESS, 0); }

void ThreadImplMac::setPriority(int priority) { setpriority(PRIO_PROCESS, 0, priority); }

void ThreadImplMac::start() {
    int rc = 0;
    {
        std::lock_guard<std::mutex> guard(m_startMutex);
        pthread_t handle;
        rc = pthread_create(&handle, nullptr, &ThreadImplMac::threadMain, this);
        if (rc == 0) setHandle(handle);
    }
    if (rc != 0) {
        // The body will never run: give up the reference held for it.
        CS_RCPtr<RCThread> keep(owner());
        // keep still holds the thread object, so dropping this reference cannot destroy the
        // implementation in mid-call.
        releaseOwner();
        ThreadFailureReporter::fail(L"CreateThread failed with error %d", rc);
    }
}

void* ThreadImplMac::threadMain(void* arg) {
    auto* impl = static_cast<ThreadImplMac*>(arg);
    { std::lock_guard<std::mutex> started(impl->m_startMutex); }
    impl->setHandle(pthread_self());
    // Needed because finish clears owner_ inside run, while the exit code is still read
    // afterwards.
    CS_RCPtr<RCThread> self(impl->owner());
    uintptr_t result = 0;
    if (self) {
        // Only a body ended by the stop signal passes on its exit code; other outcomes leave 0.
        if (impl->run(RCThread::kInfinite) == kFinished) result = impl->getExitCode();
    }
    // Dropping the last reference destroys the implementation: nothing after it.
    self = nullptr;
    return reinterpret_cast<void*>(result);
}

}  // namespace veltrane
