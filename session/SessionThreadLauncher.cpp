/*
 * Starts session threads and keeps a process-wide list of them, guarded by one mutex, until
 * releaseEndedThreads has seen them end.
 */
#include "SessionThreadLauncher.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "CS_RCPtr.h"
#include "scThread.h"

namespace {

std::mutex& threadsMutex() {
    static std::mutex m;
    return m;
}

// The session threads are never destroyed while the process runs.
std::vector<CS_RCPtr<scThread*>>& threads() {
    // On the heap and not deleted, so no destructor at process exit drops threads that still run.
    static auto* all = new std::vector<CS_RCPtr<scThread*>>();
    return *all;
}

}  // namespace

SessionThreadLauncher& SessionThreadLauncher::instance() {
    static SessionThreadLauncher launcher;
    return launcher;
}

void SessionThreadLauncher::startSessionThread(int argc, char** argv) {
    try {
        CS_RCPtr<scThread*> thread(new scThread());
        thread->setArgs(argc, argv);
        {
            std::lock_guard<std::mutex> lock(threadsMutex());
            threads().push_back(thread);
        }
        thread->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The session thread could not be started: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "The session thread could not be started.\n");
    }
}

bool SessionThreadLauncher::releaseEndedThreads(uint32_t timeoutMs) {
    std::vector<CS_RCPtr<scThread*>> all;
    {
        std::lock_guard<std::mutex> lock(threadsMutex());
        // Taking the list out lets the waits run without the mutex; threads started meanwhile go
        // into the emptied list, and those still running join them again below. Three threads can
        // take three times timeoutMs.
        all.swap(threads());
    }
    std::vector<CS_RCPtr<scThread*>> running;
    for (const CS_RCPtr<scThread*>& thread : all) {
        if (thread->waitForStop(timeoutMs) != 0) running.push_back(thread);
    }
    std::lock_guard<std::mutex> lock(threadsMutex());
    threads().insert(threads().end(), running.begin(), running.end());
    return threads().empty();
}
