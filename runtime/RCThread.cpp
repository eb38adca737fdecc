/*
 * Forwards thread control to an implementation object that is obtained in the constructor, from
 * the thread manager when there is one and directly otherwise. Subclasses supply the hooks around
 * it.
 */
#include "RCThread.h"

#include "CS_RCPtr.h"
#include "ThreadImplMac.h"
#include "ThreadManager.h"

namespace veltrane {

RCThread::RCThread() {
    if (ThreadManager* manager = ThreadManager::get()) {
        impl_ = manager->createImpl(this);
        manager->addThread(this);
    } else {
        impl_ = new ThreadImplMac(this);
    }
}

RCThread::~RCThread() {
    if (ThreadManager* manager = ThreadManager::get()) {
        manager->destroyImpl(impl_);
    } else {
        delete impl_;
    }
}

uint32_t RCThread::getExitCode() { return impl_->getExitCode(); }
void RCThread::onStarted() {}
void RCThread::onThreadStart() {}
void RCThread::requestStop() { impl_->stopSignal().set(); }
void RCThread::releaseResources() {}

void RCThread::start() {
    // The new thread may end its body, and drop its reference, before we return.
    CS_RCPtr<RCThread> keep(this);
    // If this throws, onStarted is not called. Otherwise the body may already be running, or even
    // over, when onStarted runs.
    impl_->start();
    onStarted();
}

// The virtual requestStop comes first, so an override can wake a blocked step before the wait
// begins; a timeout leaves the stop request in place.
int RCThread::stop(uint32_t ms) {
    requestStop();
    impl_->signalStop();
    return impl_->waitForFinish(ms);
}

int RCThread::waitForStop(uint32_t ms) { return impl_->waitForFinish(ms); }

// A wait of 0 ms polls the signal without blocking; the result 0 means it is set.
bool RCThread::isStopRequested() { return impl_->stopSignal().waitTimeout(0) == 0; }
bool RCThread::hasStarted() const { return impl_->hasStarted(); }
bool RCThread::hasFinished() const { return impl_->hasFinished(); }
pthread_t RCThread::getHandle() { return impl_->getHandle(); }
int RCThread::getPriority() { return impl_->getPriority(); }
void RCThread::setPriority(int priority) { impl_->setPriority(priority); }
void RCThread::sleep(uint32_t ms) { impl_->sleep(ms); }
uint32_t RCThread::runInCurrentThread(uint32_t budgetMs) { return impl_->run(budgetMs); }

}  // namespace veltrane
