// The bridge cleanup thread and the process-wide static data of CS_Bridge.

#include "CS_BridgeCleanupThread.h"

#include <memory>
#include <mutex>
#include <new>

#include "CS_IdManager.h"
#include "Logger.h"
#include "VeltraneException.h"
#include "Synchronized.h"
#include "TimeScale.h"

namespace {

// The mutex guards both pointers. They are empty before startup and again after a completed
// shutdown, so code that reads them has to expect null.
struct BridgeStatics {
    std::mutex mutex;
    CS_RCPtr<CS_Bridge::CleanupThread*> thread;
    std::unique_ptr<CS_IdManager> ids;
};

// Never destroyed: bridges may go during static destruction.
BridgeStatics& statics() {
    static BridgeStatics* s = new BridgeStatics;
    return *s;
}

bool startBridgeLayer() { return CS_Bridge::startup(); }

// With nothrow, a failed allocation answers null instead of throwing into the caller.
CS_Class* makeBridgeClass() { return new (std::nothrow) CS_BridgeClass(); }
bool stopBridgeLayer() { return CS_Bridge::shutdown(); }

}  // namespace

// --- static data ---------------------------------------------------------------------------

bool CS_Bridge::startup() {
    try {
        BridgeStatics& s = statics();
        {
            // A second start-up must not leave a first thread running unowned.
            std::lock_guard<std::mutex> guard(s.mutex);
            if (s.thread) return true;
        }
        // The thread is made outside the mutex and stored before it starts. The id manager comes
        // last, so until startup has finished allocateBridgeId answers 0.
        CS_RCPtr<CleanupThread*> thread(new CleanupThread());
        {
            std::lock_guard<std::mutex> guard(s.mutex);
            s.thread = thread;
        }
        if (!thread) throw veltrane::Exception(L"Failed to create bridge cleanup thread.");
        thread->start();
        std::unique_ptr<CS_IdManager> ids(new CS_IdManager());
        std::lock_guard<std::mutex> guard(s.mutex);
        s.ids = std::move(ids);
        return true;
    } catch (...) {
        veltrane::logError(L"Failed to intialize CS_Bridge static data.");
        return false;
    }
}

bool CS_Bridge::shutdown() {
    BridgeStatics& s = statics();
    CS_RCPtr<CleanupThread*> thread;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        // The pointer is taken out under the mutex, but the wait for the thread happens after the
        // mutex is free. getCleanupThread and freeBridgeId lock the same mutex, so a round still
        // running that needed one of them would otherwise block until the stop timed out.
        thread = s.thread;
        s.thread = nullptr;
    }
    if (thread && thread->stop(veltrane::TimeScale::scaled(kCleanupStopTimeoutMs)) != 0) {
        veltrane::logError(L"Failed to stop bridge cleanup thread.");
        // The ids are kept when the thread did not stop, because a round still at work may yet
        // free some.
        return false;
    }
    std::lock_guard<std::mutex> guard(s.mutex);
    s.ids.reset();
    return true;
}

CS_FrameworkLayer CS_Bridge::getFrameworkLayer() {
    return CS_FrameworkLayer{CS_FrameworkLayers::kBridgeLayer, "bridge static data and cleanup thread",
                             &startBridgeLayer, &stopBridgeLayer};
}

CS_BuiltInClass CS_Bridge::getBuiltInClass() {
    return CS_BuiltInClass{CS_FrameworkLayers::kBridgeClass, kClassName, &makeBridgeClass};
}

// Answers a counted reference, so a caller can go on using the thread object after shutdown has
// cleared the static pointer. It is null before startup.
CS_RCPtr<CS_Bridge::CleanupThread*> CS_Bridge::getCleanupThread() {
    BridgeStatics& s = statics();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.thread;
}

int32_t CS_Bridge::allocateBridgeId() {
    BridgeStatics& s = statics();
    std::lock_guard<std::mutex> guard(s.mutex);
    // 0 stands for "no id": it is the answer while there is no id manager, and freeBridgeId
    // ignores it.
    if (!s.ids) return 0;
    return static_cast<int32_t>(s.ids->allocate());
}

void CS_Bridge::freeBridgeId(int32_t id) {
    if (id == 0) return;
    BridgeStatics& s = statics();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.ids) s.ids->free(static_cast<uint32_t>(id));
}

// --- the thread ----------------------------------------------------------------------------

CS_Bridge::CleanupThread::CleanupThread() : m_bridges(new TObjectMap<int32_t, CS_RCPtr<CS_Bridge*>>(20)) {}

CS_Bridge::CleanupThread::~CleanupThread() { m_bridges.reset(); }

void CS_Bridge::CleanupThread::addBridge(CS_Bridge* bridge) {
    if (bridge == nullptr) return;
    CS_RCPtr<CS_Bridge*> held(bridge);
    if (held) m_bridges->insert(bridge->getBridgeId(), held);
}

void CS_Bridge::CleanupThread::removeBridge(CS_Bridge* bridge) {
    if (bridge == nullptr) return;
    // Declared ahead of the guard and therefore destroyed after it. If this turns out to be the
    // last reference, the bridge is destroyed with the map's lock already given up.
    CS_RCPtr<CS_Bridge*> dropped;
    // Only this very bridge: the id may have gone to another one meanwhile.
    Synchronized guard(m_bridges->getLock());
    if (m_bridges->find(bridge->getBridgeId(), dropped) && dropped.get() == bridge)
        m_bridges->remove(bridge->getBridgeId());
}

bool CS_Bridge::CleanupThread::containsBridge(CS_Bridge* bridge) {
    CS_RCPtr<CS_Bridge*> found;
    return bridge != nullptr && m_bridges->find(bridge->getBridgeId(), found) && found.get() == bridge;
}

size_t CS_Bridge::CleanupThread::getBridgeCount() { return m_bridges->size(); }

uint32_t CS_Bridge::CleanupThread::run(bool& keepGoing) {
    // The monotonic clock: a change of the wall clock neither collects early nor never.
    const int64_t now = CS_Bridge::monotonicMs();
    const int64_t collectAfter = static_cast<int64_t>(veltrane::TimeScale::scaled(kCollectAfterMs));
    int collected = 0;
    // The round walks a copy of the keys, so entries may leave the map while it runs. That is why
    // each key is looked up again and skipped when its bridge has gone.
    TObjectMapKeys<int32_t, CS_RCPtr<CS_Bridge*>> keys(*m_bridges);
    for (int32_t key : keys) {
        CS_RCPtr<CS_Bridge*> bridge;
        if (!m_bridges->find(key, bridge) || !bridge) continue;
        const int64_t released = bridge->getReleaseTime();
        // A release time of 0 means that no local release has started. The limit itself does not
        // count as passed: with a limit of 120000 ms and a release at 1000, a round at 121000
        // skips the bridge and one at 121001 collects it.
        if (released == 0 || now - released <= collectAfter) continue;
        ReleaseMethod::Parameters parameters(kCollectReason);
        int32_t result = bridge->getBridgeReleaseMethod()->execute(&parameters, 0);
        if (result == 0) {
            ++collected;
            // The release took the bridge out of the process-wide thread; out of this one too.
            Synchronized guard(m_bridges->getLock());
            CS_RCPtr<CS_Bridge*> present;
            // The entry is compared with the bridge just released, since its id may by now belong
            // to a different bridge that must stay.
            if (m_bridges->find(key, present) && present.get() == bridge.get()) m_bridges->remove(key);
        } else if (result != OneTimeMethod::TimedOut) {
            veltrane::logError(
                L"An error occurred while attempting to garbage collect a bridge component (Result: %d).", result);
            Synchronized guard(m_bridges->getLock());
            CS_RCPtr<CS_Bridge*> present;
            if (m_bridges->find(key, present) && present.get() == bridge.get()) m_bridges->remove(key);
        }
    }
    if (collected != 0) veltrane::logInfo(L"Garbage collected %d bridge component(s).", collected);
    keepGoing = false;
    return veltrane::TimeScale::scaled(kCleanupIntervalMs);
}
