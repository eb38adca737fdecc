/*
 * Passes batches of routed requests on from one bridge to others. An arriving batch is either
 * delivered to the router's own channels or, while it relays, read whole into memory and written
 * again to the listeners that the data filters on both sides accept. Listeners are routers too,
 * held by counted reference in a map whose lock also covers compound changes. Links are made in
 * both directions by two addListener calls, so release has to undo both ends. The map and the
 * default filter exist only after initialize, and the methods check for a missing map. Duplication
 * builds a matching set of linked routers, asking the remote process when the far side is a router
 * as well.
 */
#include "CS_BridgeRouter.h"

#include <algorithm>
#include <new>

#include "CS_Channel.h"
#include "CS_ClassFactory.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_DataFilter.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ProgramMonitor.h"
#include "CS_Version.h"
#include "Synchronized.h"
#include "TimeScale.h"
#include "UTL_String.h"
#include "VeltraneException.h"

namespace {

constexpr uint32_t kFlagsTrace = 0x40000010u;
constexpr uint32_t kFlagsCatchAll = 0x40000009u;
constexpr uint32_t kFlagsRecorded = 0x4000000Au;
// The mode is the low 16 bits of a batch's header word: 0x00030002 has mode 2. Relaying passes on
// the whole word, upper bits included.
constexpr int32_t kModeMask = 0xFFFF;
constexpr int32_t kModeSetListener = 2;
// Listener id blocks that still fit a signed offset with their count.
constexpr uint32_t kMaxListenerBlocks = (0x7FFFFFFFu - CS_BridgeRouter::kListenerIdCount) / 256u;
// Together with the map's size this bounds the destructor's loop, so it ends even if entries keep
// appearing. 3 listeners give max(257, 7) = 257 rounds, 200 give max(257, 401) = 401.
constexpr size_t kMinimumDestructorRounds = 257;


}  // namespace

CS_BridgeRouter::CS_BridgeRouter() = default;

// Exceptions are swallowed here because one that left a destructor would end the process.
CS_BridgeRouter::~CS_BridgeRouter() {
    try {
        if (m_listeners) {
            // Every listener forgets this router before the map goes.
            const size_t rounds = std::max(kMinimumDestructorRounds, 2 * m_listeners->size() + 1);
            for (size_t i = 0; i < rounds && !m_listeners->isEmpty(); ++i) {
                CS_RCPtr<CS_BridgeRouter*> listener;
                if (!takeListener(listener)) break;
                if (listener) listener->removeListener(this);
            }
        }
    } catch (...) {
    }
    // The published pointer is cleared before the default filter it may point to is deleted. A
    // filter set from outside is merely forgotten, as the router does not own it.
    m_filter.store(nullptr, std::memory_order_release);
    m_listeners.reset();
    m_ownFilter.reset();
}

// These five requests get the framework mode whatever the base class would answer for them; the
// rest keep the base class's choice.
int32_t CS_BridgeRouter::getDispatchMode(CS_RequestId requestId) {
    switch (requestId) {
        case CS_REQ_RELEASE:
        case CS_REQ_SUSPEND:
        case CS_REQ_RESUME:
        case CS_REQ_REFRESH:
        case CS_REQ_PROCESS_EVENT:
            return kModeFramework;
        default:
            return CS_Component::getDispatchMode(requestId);
    }
}

void CS_BridgeRouter::initialize() {
    CS_Bridge::initialize();
    try {
        m_listeners = std::make_unique<ListenerMap>(3);
        m_ownFilter = std::make_unique<CS_DataFilter>();
    } catch (...) {
        // Either both objects exist afterwards or neither does, and the failure goes out as a
        // single kind of exception. The filter is published only once both have been made.
        m_listeners.reset();
        m_ownFilter.reset();
        throw CS_Exception(CS_ERR_CREATE_FAILED, getProgramMonitor());
    }
    m_filter.store(m_ownFilter.get(), std::memory_order_release);
}

// --- listeners ----------------------------------------------------------------------

bool CS_BridgeRouter::addListener(const CS_RCPtr<CS_BridgeRouter*>& router) {
    try {
        // Exceptions thrown in this block are caught below, reported and turned into false, so a
        // caller must look at the result.
        if (!m_listeners) throw CS_Exception(CS_ERR_INVALID_STATE, getProgramMonitor());
        // The raw address is the key and the counted reference the value. While the entry stands
        // the router cannot be destroyed, so its address cannot come to mean another router.
        CS_RCPtr<CS_BridgeRouter*> held = router;
        if (!held || !m_listeners->insert(held.get(), held))
            throw CS_Exception(kErrNotEntered, getProgramMonitor());
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_BridgeRouter::addListener ()");
        csfail::report(error);
    }
    return false;
}

// A missing map is recorded as a failure, but an unknown key just answers false. Callers that work
// through a list of keys count on that, as a listener may have left since the list was made.
bool CS_BridgeRouter::findListener(const CS_BridgeRouter* key, CS_RCPtr<CS_BridgeRouter*>& router) {
    if (!m_listeners) {
        csfail::situation(getProgramMonitor(), kFlagsRecorded, CS_ERR_INVALID_STATE, nullptr);
        return false;
    }
    return m_listeners->find(key, router);
}

bool CS_BridgeRouter::removeListener(const CS_BridgeRouter* key) {
    int failure = 0;
    if (key == nullptr) {
        failure = CS_ERR_NULL_ARGUMENT;
    } else if (!m_listeners) {
        failure = CS_ERR_INVALID_STATE;
    } else {
        // Removal and the test for emptiness share one hold of the lock, so the version map is
        // dropped on the strength of the state this removal left. A failure is recorded after the
        // lock is given up.
        Synchronized guard(m_listeners->getLock());
        if (!m_listeners->remove(key)) {
            failure = kErrNotFound;
        } else if (m_listeners->isEmpty()) {
            // The versions came from the listeners' side; without listeners they mean nothing.
            deleteClassVersionMap();
        }
    }
    if (failure == 0) return true;
    csfail::situation(getProgramMonitor(), kFlagsRecorded, failure, nullptr);
    return false;
}

// Takes out whichever entry the iteration meets first and hands its reference to the caller. An
// empty map answers false without recording anything, which is how the draining loops end. Unlike
// removeListener it leaves the class version map alone.
bool CS_BridgeRouter::takeListener(CS_RCPtr<CS_BridgeRouter*>& router) {
    if (!m_listeners) {
        csfail::situation(getProgramMonitor(), kFlagsRecorded, CS_ERR_INVALID_STATE, nullptr);
        return false;
    }
    Synchronized guard(m_listeners->getLock());
    const CS_BridgeRouter* key = nullptr;
    {
        // The iteration lives in a block of its own so that it is gone before the removal below
        // changes the map.
        ListenerMap::Iteration first(*m_listeners);
        if (!first.hasMore()) return false;
        key = first.key();
    }
    if (!m_listeners->remove(key, router)) {
        csfail::situation(getProgramMonitor(), kFlagsRecorded, kErrNotFound, nullptr);
        return false;
    }
    return true;
}

size_t CS_BridgeRouter::getListenerCount() const { return m_listeners ? m_listeners->size() : 0; }

// Copies the keys so that callers can send to listeners without walking the live map. The
// addresses may be stale: they serve for lookup only, and findListener must turn them into counted
// references before use.
std::vector<const CS_BridgeRouter*> CS_BridgeRouter::listenerKeys() {
    std::vector<const CS_BridgeRouter*> keys;
    if (!m_listeners) return keys;
    TObjectMapKeys<const CS_BridgeRouter*, CS_RCPtr<CS_BridgeRouter*>> snapshot(*m_listeners);
    keys.reserve(snapshot.size());
    const CS_BridgeRouter* key = nullptr;
    while (snapshot.next(key)) keys.push_back(key);
    return keys;
}

bool CS_BridgeRouter::isRelaying() const {
    // Without listeners a router has nobody to pass batches to and keeps them.
    return !isLocal() && m_listeners && !m_listeners->isEmpty();
}

// Answers the filter it replaced and takes no ownership, so the caller must keep the new one alive
// while the router may use it. Setting null makes filtersAccept refuse everything.
CS_DataFilter* CS_BridgeRouter::setDataFilter(CS_DataFilter* filter) {
    if (!m_listeners) return m_filter.exchange(filter, std::memory_order_acq_rel);
    Synchronized guard(m_listeners->getLock());
    return m_filter.exchange(filter, std::memory_order_acq_rel);
}

int32_t CS_BridgeRouter::getEnabledListenerCount() {
    if (!m_listeners) return 0;
    int32_t count = 0;
    for (ListenerMap::Iteration it(*m_listeners); it.hasMore(); it.next()) {
        CS_BridgeRouter* listener = it.value().get();
        CS_DataFilter* filter = listener != nullptr ? listener->getDataFilter() : nullptr;
        if (filter != nullptr && filter->isEnabled()) ++count;
    }
    return count;
}

// Both sides must agree, and a side without a filter counts as a refusal. Both filters get the
// arguments in the same order, this router first and the listener second, so each can tell the
// direction.
bool CS_BridgeRouter::filtersAccept(CS_BridgeRouter& listener, int32_t bridgeMode) {
    CS_DataFilter* own = getDataFilter();
    CS_DataFilter* theirs = listener.getDataFilter();
    return own != nullptr && theirs != nullptr && own->accept(this, &listener, bridgeMode) &&
           theirs->accept(this, &listener, bridgeMode);
}

void CS_BridgeRouter::setOwnsListeners(bool owns) { m_ownsListeners.store(owns, std::memory_order_release); }

CS_RCPtr<CS_Channel*> CS_BridgeRouter::parentChannel() {
    CS_RCPtr<CS_Component*> parent = getParentComponent();
    // The empty answer is not an error here; the senders turn it into kErrNoOutboundChannel.
    if (!parent) return CS_RCPtr<CS_Channel*>();
    return parent->getChannel(true);
}

// --- requests of the pair -------------------------------------------------------------

void CS_BridgeRouter::setChannelListener(int32_t listenerId, int32_t offset, int32_t count) {
    try {
        CS_RCPtr<CS_Channel*> channel = parentChannel();
        if (!channel) throw CS_Exception(kErrNoOutboundChannel, getProgramMonitor());
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), channel, kSetChannelListenerRequest,
                              veltrane::TimeScale::scaled(kOutboundTimeoutMs));
        channel->writeInt(listenerId);
        channel->writeInt(offset);
        channel->writeInt(count);
        request.flush();
        request.end();
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsTrace,
                      L"Stack Trace: CS_BridgeRouter::setChannelListener (listenerID = %d", listenerId);
        csfail::report(error);
        // The failure is reported and then passed on, so onSetChannelListener learns that the
        // request did not go out.
        csfail::rethrow(error);
    }
}

void CS_BridgeRouter::onSetChannelListener(int32_t listenerId, int32_t offset, int32_t count) {
    // A router that does not relay treats the request as a plain bridge would, with the peer's own
    // offset and count.
    if (!isRelaying()) {
        CS_Bridge::onSetChannelListener(listenerId, offset, count);
        return;
    }
    try {
        // The peer's offset and count stay here: each listener's peer gets a block of its own.
        for (ListenerMap::Iteration it(*m_listeners); it.hasMore(); it.next()) {
            CS_RCPtr<CS_BridgeRouter*> listener = it.value();
            if (!listener || !filtersAccept(*listener.get(), kModeSetListener)) continue;
            // The atomic counter gives each accepted listener a block not handed out before, and
            // the range check keeps the multiplication below from overflowing. Refused listeners
            // use none: starting at 3, with the second of three listeners refused, the first gets
            // block 3 and the third block 4.
            const uint32_t block = m_listenerCounter.fetch_add(1, std::memory_order_acq_rel);
            if (block > kMaxListenerBlocks) throw CS_Exception(kErrOutOfRange, getProgramMonitor());
            listener->setChannelListener(listenerId, static_cast<int32_t>(block) * kListenerIdBlock,
                                         kListenerIdCount);
        }
    } catch (...) {
        logError(L"An error occurred in CS_BridgeRouter::onSetChannelListener.");
    }
}

void CS_BridgeRouter::onRouteRequests(CS_InRequest& request, int32_t headerWord) {
    CS_RCPtr<CS_ProgramMonitor*> error;
    if (m_localBatchPending.load(std::memory_order_acquire)) {
        // The reader stopped inside this batch and takes it up where it left it.
        deliverLocally(request, headerWord);
        return;
    }
    try {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        if (!channel) throw CS_Exception(CS_ERR_NULL_ARGUMENT, getProgramMonitor());
        // A header word of 0 means that the caller has not read it yet, so it is taken from the
        // channel here.
        if (headerWord == 0) headerWord = channel->readInt();
        const int32_t mode = headerWord & kModeMask;
        // Replies and framework batches stay with this router even while it relays. The counts are
        // still unread at this point, because the base class reads them itself.
        if (mode == kModeReply || mode == kModeFramework || !isRelaying()) {
            deliverLocally(request, headerWord);
            return;
        }
        const int32_t byteCount = channel->readInt();
        const int32_t requestCount = channel->readInt();
        // Every routed request takes at least a byte; no bridge writes more than its buffer.
        if (byteCount < 0 || byteCount > kMaxRelayBytes || requestCount < 0 || requestCount > byteCount) {
            // Thrown before any buffer is sized from the counts. A batch of 10 bytes claiming 11
            // requests is refused, while one with 0 bytes and 0 requests passes.
            throw CS_Exception(kErrOutOfRange, getProgramMonitor());
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(byteCount));
        if (byteCount > 0) channel->readFully(bytes.data(), 0, byteCount);
        // The batch is now wholly in memory, so the incoming request is ended before the writing
        // to listeners begins.
        request.end();
        for (const CS_BridgeRouter* key : listenerKeys()) {
            CS_RCPtr<CS_BridgeRouter*> listener;
            if (!findListener(key, listener) || !listener) continue;
            if (!filtersAccept(*listener.get(), mode)) continue;
            relay(*listener.get(), headerWord, byteCount, requestCount, bytes);
        }
        return;
    } catch (const veltrane::Exception& e) {
        // Quiet termination passes through unrecorded. It is the exception for which
        // deliverLocally leaves its flag set, so that the batch can be taken up again.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    } catch (...) {
        error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
    }
    csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_Bridge::onRouteRequests ()");
    csfail::rethrow(error);
}

// The flag is set for the length of the delivery and outlives it only when quiet termination
// interrupts. canResumeRequest then answers true, and the next onRouteRequests comes straight back
// here without choosing a mode again.
void CS_BridgeRouter::deliverLocally(CS_InRequest& request, int32_t headerWord) {
    m_localBatchPending.store(true, std::memory_order_release);
    try {
        CS_Bridge::onRouteRequests(request, headerWord);
    } catch (const veltrane::Exception& e) {
        if (e.getId() != CS_ERR_QUIET_TERMINATION)
            m_localBatchPending.store(false, std::memory_order_release);
        throw;
    } catch (...) {
        // If the flag stayed set after an ordinary failure, the next batch would be taken for the
        // rest of this one and never be considered for relaying.
        m_localBatchPending.store(false, std::memory_order_release);
        throw;
    }
    m_localBatchPending.store(false, std::memory_order_release);
}

bool CS_BridgeRouter::canResumeRequest(CS_RequestId requestId) {
    return requestId == kRouteRequestsRequest && m_localBatchPending.load(std::memory_order_acquire);
}

void CS_BridgeRouter::relay(CS_BridgeRouter& listener, int32_t headerWord, int32_t byteCount,
                            int32_t requestCount, const std::vector<uint8_t>& bytes) {
    try {
        CS_RCPtr<CS_Channel*> channel = listener.parentChannel();
        if (!channel) throw CS_Exception(kErrNoOutboundChannel, listener.getProgramMonitor());
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(&listener), channel, kRouteRequestsRequest,
                          veltrane::TimeScale::scaled(kOutboundTimeoutMs));
        // Header word, byte count and request count go out in the order in which onRouteRequests
        // reads them at the other end.
        channel->writeInt(headerWord);
        channel->writeInt(byteCount);
        channel->writeInt(requestCount);
        // Payloads that would fill the channel's buffer take the path for large arrays. An empty
        // batch writes no payload, but its three leading integers are still sent.
        if (byteCount >= CS_Channel::kBufferSize) {
            channel->writeLargeByteArray(bytes.data(), byteCount);
        } else if (byteCount > 0) {
            channel->write(bytes.data(), byteCount);
        }
        out.flush();
        out.end();
    } catch (...) {
        logDebug(L"Failed to route requests. Releasing router...");
        // A listener that could not be served is released on this side, and the exception still
        // reaches the caller.
        listener.release(kReleaseLocal, 13);
        throw;
    }
}

// While relaying, the map is passed to the listeners and not kept here. One listener's refusal
// does not stop the others; however many fail, a single error is logged at the end.
void CS_BridgeRouter::setClassVersionMap(const CS_ClassVersionMap& map) {
    if (!isRelaying()) {
        CS_Bridge::setClassVersionMap(map);
        return;
    }
    bool failed = false;
    for (const CS_BridgeRouter* key : listenerKeys()) {
        CS_RCPtr<CS_BridgeRouter*> listener;
        if (!findListener(key, listener) || !listener) continue;
        if (!listener->setClassVersions(map, 2)) failed = true;
    }
    if (failed) logError(L"CS_BridgeRouter failed to set versions of classes in peer process.");
}

// No connection is opened on any path: the router becomes local either way, and the result only
// tells whether that was what the target asked for. On a host named "a", the target "a" or an
// empty one answers true, and "b" is logged and answers false. If the own name is unknown, any
// target counts as local.
bool CS_BridgeRouter::openRelayConnection(const wchar_t* target) {
    UTL_String ownName;
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) ownName = server->getHostName();
    const bool noTarget = target == nullptr || *target == 0;
    if (noTarget || ownName.isEmpty() || ownName.equals(UTL_String(target))) {
        m_local.store(true, std::memory_order_release);
        return true;
    }
    // The host names the target: following it would make the client a relay to anywhere.
    logError(L"Failed to open a relay connection to %s.", target);
    m_local.store(true, std::memory_order_release);
    return false;
}

// --- release and suspend ------------------------------------------------------------------

bool CS_BridgeRouter::releaseLocal(int32_t reason) {
    bool failed = false;
    // The router's own map is emptied into this list before any listener is touched. A listener
    // that is released and turns back to this router then finds no entry to follow, so two routers
    // linked to each other do not release one another in circles. The list also keeps the
    // listeners alive meanwhile.
    std::vector<CS_RCPtr<CS_BridgeRouter*>> taken;
    try {
        CS_RCPtr<CS_BridgeRouter*> listener;
        while (takeListener(listener)) {
            taken.push_back(listener);
            listener = nullptr;
        }
        for (CS_RCPtr<CS_BridgeRouter*>& each : taken) {
            // The order of the tests matters: the back link is removed whether or not the
            // listeners are owned. A listener that no longer knew this router is left as it is,
            // even when owned.
            if (!each || !each->removeListener(this) || !ownsListeners()) continue;
            // No router in this client opens its listeners' connections, so a
            // listener it owns is released rather than its connection closed.
            if (!each->release(kReleaseBoth, reason)) {
                csfail::situation(each->getProgramMonitor(), kFlagsRecorded, CS_ERR_UNKNOWN_EXCEPTION,
                                  nullptr);
            }
        }
    } catch (...) {
        failed = true;
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_BridgeRouter::release () (1)");
        csfail::threadDetach(error);
    }
    // The references are given up before the base class releases its part, which happens even if
    // the listeners' part failed. Either failure makes the result false.
    taken.clear();
    if (!CS_Bridge::releaseLocal(reason)) failed = true;
    if (failed)
        csfail::frame(getProgramMonitor(), kFlagsTrace, L"Stack Trace: CS_BridgeRouter::release () (2)");
    return !failed;
}

bool CS_BridgeRouter::onSuspend() {
    try {
        // Suspending amounts to a local release. A false result is rethrown inside the block so
        // that it takes the same path as an exception: a trace frame, then false.
        if (!release(kReleaseLocal, 27)) csfail::rethrow(getProgramMonitor());
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), kFlagsCatchAll);
        csfail::frame(error, kFlagsTrace, L"Stack Trace: CS_BridgeRouter::onSuspend ()");
    }
    return false;
}

// --- duplication ---------------------------------------------------------------------------

bool CS_BridgeRouter::duplicate(int32_t componentId, uint32_t timeoutMs, CS_ClassVersionMap& first,
                                CS_ClassVersionMap& second) {
    try {
        CS_RCPtr<CS_Component*> root = getRootComponent();
        if (!root) throw CS_Exception(kErrNotFound, getProgramMonitor());
        CS_RCPtr<CS_Component*> child = root->getChildComponent(componentId);
        // A missing child and a child that is no router both end up as null here, and both are
        // reported as kErrNoRouter.
        CS_RCPtr<CS_BridgeRouter*> source(dynamic_cast<CS_BridgeRouter*>(child.get()));
        if (!source) throw CS_Exception(kErrNoRouter, getProgramMonitor());
        source->setOwnsListeners(ownsListeners());
        for (const CS_BridgeRouter* key : listenerKeys()) {
            CS_RCPtr<CS_BridgeRouter*> listener;
            if (!findListener(key, listener) || !listener) continue;
            CS_RCPtr<CS_BridgeRouter*> copy = duplicateBridge(*listener.get(), first, second, timeoutMs);
            // Both directions are needed: each router passes batches only to its own listeners,
            // and releaseLocal releases an owned listener only if that one knew the router in
            // return.
            source->addListener(copy);
            copy->addListener(source);
        }
        return true;
    } catch (...) {
        logError(L"Failed to duplicate bridge %d.", componentId);
    }
    return false;
}

// Makes a router beside the given bridge, under the same parent, and settles the class versions
// with the far side. A far side that is no router is handled locally; otherwise the remote process
// is asked. The other side's versions come back in second, and failures are thrown after the new
// router has been released.
CS_RCPtr<CS_BridgeRouter*> CS_BridgeRouter::duplicateBridge(CS_Bridge& bridge, CS_ClassVersionMap& first,
                                                            CS_ClassVersionMap& second, uint32_t timeoutMs) {
    // Keeps the bridge alive until the call ends, which may include a wait for a reply.
    CS_RCPtr<CS_Bridge*> held(&bridge);
    CS_RCPtr<CS_BridgeRouter*> router;
    try {
        CS_RCPtr<CS_Component*> parent = bridge.getParentComponent();
        if (!parent) throw CS_Exception(kErrNotFound, bridge.getProgramMonitor());
        const wchar_t* remote = bridge.getRemoteClassName();
        CS_RCPtr<CS_ClassFactoryNode*> node = parent->getClassFactory(kClassName, remote, true);
        CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(node.get()));
        if (factory) {
            CS_RCPtr<CS_Component*> made = factory->newInstance(0);
            router = dynamic_cast<CS_BridgeRouter*>(made.get());
            // A factory may make a component of another type. It is released at once, and the null
            // router leads to the exception below.
            if (!router && made) made->release(kReleaseBoth, 13);
        }
        if (!router) throw CS_Exception(bridge.getProgramMonitor());
        CS_BridgeRouter* asRouter = dynamic_cast<CS_BridgeRouter*>(&bridge);
        router->setOwnsListeners(asRouter != nullptr && asRouter->ownsListeners());

        const bool farSideIsRouter = remote != nullptr && UTL_String(remote).equals(UTL_String(kClassName));
        // With no router to ask, the new one simply takes over first, and second is filled from
        // the root component's map. If there is no such map, second keeps what the caller put in.
        if (!farSideIsRouter) {
            router->setClassVersions(first, 2);
            CS_RCPtr<CS_Component*> root = bridge.getRootComponent();
            std::shared_ptr<CS_ClassVersionMap> versions = root ? root->getClassVersionMap() : nullptr;
            if (versions) second = *versions;
            return router;
        }
        CS_Version version;
        if (!parent->getClassVersion(CS_Bridge::kClassName, version)) {
            throw veltrane::Exception(CS_ERR_INVALID_STATE, nullptr);
        }
        // The revision is checked before anything is written, so a peer that is too old never sees
        // the request.
        if (version.getRevision() < 3) throw veltrane::Exception(kErrNotOffered, nullptr);
        CS_RCPtr<CS_Channel*> channel = parent->getChannel(true);
        if (!channel) throw CS_Exception(kErrNoOutboundChannel, bridge.getProgramMonitor());
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(&bridge), channel, kDuplicateRequest);
        // The new router's id, the timeout and both version maps form the request, in this order.
        channel->writeInt(router->getId());
        channel->writeInt(static_cast<int32_t>(timeoutMs));
        first.write(channel.get());
        second.write(channel.get());
        CS_InRequest reply(request);
        request.waitForReply(reply, timeoutMs);
        // The reply starts with a flag that decides what follows: the peer's version map on
        // success, an error number otherwise. Just one of the two may be read.
        const bool ok = channel->readBoolean();
        int32_t remoteError = 0;
        if (ok) {
            second.read(channel.get());
        } else {
            remoteError = channel->readInt();
        }
        // Both requests are ended before the flag is acted on, so a refusal by the peer is thrown
        // with the exchange already complete.
        request.end();
        reply.end();
        if (!ok) throw veltrane::Exception(L"An error (%d) occurred in the remote process.", remoteError);
        return router;
    } catch (...) {
        bridge.logError(L"Failed to duplicate bridge %d.", bridge.getId());
        // A router that could not be paired is of no use.
        if (router) router->release(kReleaseBoth, 13);
        throw;
    }
}

// --- class object -----------------------------------------------------------------------------

CS_BridgeRouterClass::CS_BridgeRouterClass() : CS_Class(CS_Version(4, 0, 0, 0)) {}

CS_BridgeRouterClass::~CS_BridgeRouterClass() = default;

// Answers null when construction fails, so callers must check the result instead of catching an
// exception.
CS_ComponentNode* CS_BridgeRouterClass::newInstance() {
    try {
        return new CS_BridgeRouter();
    } catch (...) {
        return nullptr;
    }
}

// The counterpart of newInstance: it deletes the component outright, whatever references remain,
// so the pointer must not be used afterwards. Null is refused with false.
bool CS_BridgeRouterClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}
