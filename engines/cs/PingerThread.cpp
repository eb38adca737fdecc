/*
 * Drives a pinger by calling its step() from the thread's run(): a false step tells the
 * connection's listener, unless a stop was requested, and ends the thread.
 */
#include "PingerThread.h"

#include "Pinger_c.h"
#include "TimeScale.h"

PingerThread::PingerThread(Pinger_c* pinger) : m_pinger(pinger) {}

PingerThread::~PingerThread() { m_pinger = nullptr; }

uint32_t PingerThread::run(bool& keepGoing) {
    keepGoing = false;
    CS_RCPtr<Pinger_c*> pinger = m_pinger;
    if (!pinger) {
        veltrane::RCThread::requestStop();
        return 0;
    }
    try {
        if (!pinger->step()) {
            if (!isStopRequested()) pinger->notifyConnectionClosed();
            requestStop();
        } else if (pinger->isStopping()) {
            requestStop();
        }
    } catch (...) {
        // A step records its own failures; nothing may leave the thread's body.
        requestStop();
    }
    return 0;
}

void PingerThread::onStarted() { sleep(veltrane::TimeScale::scaled(kStartDelayMs)); }

void PingerThread::requestStop() {
    // The request goes to the base before the wake, so run() already sees it when the woken step
    // returns.
    veltrane::RCThread::requestStop();
    CS_RCPtr<Pinger_c*> pinger = m_pinger;
    if (pinger) pinger->wake();
}

void PingerThread::releaseResources() { m_pinger = nullptr; }
