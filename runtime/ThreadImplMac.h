#pragma once

#include <mutex>

#include "ThreadImplPthread.h"

namespace veltrane {

// The implementation every RCThread of the client gets: a POSIX thread with
// default attributes; the priority is the process priority.
class ThreadImplMac : public ThreadImplPthread {
public:
    explicit ThreadImplMac(RCThread* owner);

    int getPriority() override;
    void setPriority(int priority) override;
    // Throws the framework's exception "CreateThread failed with error %d".
    void start() override;

private:
    static void* threadMain(void* impl);

    // Held by start until the handle is written; the body waits for it, so a
    // body that ends and frees the implementation at once cannot race start.
    std::mutex m_startMutex;
};

}  // namespace veltrane
