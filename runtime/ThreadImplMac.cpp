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
    pthread_t handle;
    int rc = pthread_create(&handle, nullptr, &ThreadImplMac::threadMain, this);
    if (rc != 0) {
        // The body will never run: give up the reference held for it.
        CS_RCPtr<RCThread> keep(owner());
        releaseOwner();
        ThreadFailureReporter::fail(L"CreateThread failed with error %d", rc);
    }
    setHandle(handle);
}

void* ThreadImplMac::threadMain(void* arg) {
    auto* impl = static_cast<ThreadImplMac*>(arg);
    impl->setHandle(pthread_self());
    CS_RCPtr<RCThread> self(impl->owner());
    uintptr_t result = 0;
    if (self) {
        if (impl->run(RCThread::kInfinite) == kFinished) result = impl->getExitCode();
    }
    // Dropping the last reference destroys the implementation: nothing after it.
    self = nullptr;
    return reinterpret_cast<void*>(result);
}

}  // namespace veltrane
