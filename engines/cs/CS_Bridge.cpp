/*
 * Multiplexes bridge channels over the channel of a parent component. Each thread gets its own
 * through getThreadChannel, while createChannel opens those with a given id; both end in
 * createBridgeChannel, which enters them in m_channels. discardChannels moves them to m_discarded
 * and asks them to release, and destroyChannel closes them and parks them in m_closed.
 * processRequest handles the peer's control requests, whose sending halves are sendChannelListener
 * and connectToBridgeTarget. Release has two stages: releaseLocal discards the channels, and the
 * bridge's own release method finishes once none is left. initialize must run first, since it
 * creates the maps.
 */
#include "CS_Bridge.h"

#include <chrono>
#include <cwchar>
#include <new>
#include <vector>

#include "ByteArrayOutputStream.h"
#include "CS_BridgeChannel.h"
#include "CS_BridgeCleanupThread.h"
#include "CS_ChannelConnection.h"
#include "CS_ChannelListenerRegistry.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_IdManager.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_ServerServices.h"
#include "CS_Version.h"
#include "ChannelWrapperInputStream.h"
#include "DataInputStream.h"
#include "DataOutputStream.h"
#include "Logger.h"
#include "MultiChannelRequestDispatcherFactory.h"
#include "Signal.h"
#include "Synchronized.h"
#include "TimeScale.h"

namespace {

constexpr uint32_t kFrameFlags = 0x40000010;
constexpr uint32_t kCatchAllFlags = 0x40000009;

// The peer's version of the bridge class, as the parent knows it.
bool peerBridgeVersion(const CS_RCPtr<CS_Component*>& parent, CS_Version& version) {
    if (!parent) return false;
    try {
        return parent->getClassVersion(CS_Bridge::kClassName, version);
    } catch (...) {
        // An exception counts as an unknown version, so callers need only test the answer.
        return false;
    }
}

}  // namespace

// --- construction ------------------------------------------------------------------------

CS_Bridge::CS_Bridge() : m_bridgeId(allocateBridgeId()) {
    try {
        m_releaseMethod.reset(new ReleaseMethod(this));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the id taken in
        // the initializer list has to be given back here.
        freeBridgeId(m_bridgeId);
        throw CS_Exception(CS_ERR_CREATE_FAILED, CS_ProgramMonitor::getProcessMonitor());
    }
}

CS_Bridge::~CS_Bridge() {
    m_outboundChannel = nullptr;
    freeBridgeId(m_bridgeId);
    // Channels are closed while the listener factory and the batching streams still exist; both go
    // only afterwards.
    closeAllChannels();
    m_currentChannel = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_factoryMutex);
        // Only a factory the bridge made for itself is deleted. One passed to setListenerFactory
        // stays with its giver.
        if (m_ownsListenerFactory) delete m_listenerFactory;
        m_listenerFactory = nullptr;
    }
    deleteBufferingStreams();
    // m_registered is true only if the server accepted m_name from this bridge, so another
    // bridge's entry is never removed by mistake.
    if (m_registered) {
        if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) server->removeBridge(m_name.c_str());
    }
    if (m_threadMap) m_threadMap->clear();
    m_releaseMethod.reset();
}

// Serials are not reused, unlike system thread ids, so a new thread cannot find the channel of an
// ended one in m_threadMap. Relaxed order is enough, as only uniqueness matters.
uint64_t CS_Bridge::currentThreadSerial() {
    static std::atomic<uint64_t> next{1};
    thread_local uint64_t serial = next.fetch_add(1, std::memory_order_relaxed);
    return serial;
}

// Uses the steady clock, so that changes to the wall clock do not shift release times.
int64_t CS_Bridge::monotonicMs() {
    // Never 0, which means "not released".
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
               .count() +
           1;
}

void CS_Bridge::initialize() {
    try {
        CS_Component::initialize();
        // Without server services the id manager simply keeps the range it has.
        CS_ServerServices* server = CS_ServerServices::get();
        if (server != nullptr) {
            uint32_t minimum = 0;
            uint32_t maximum = 0;
            server->getIdRange(minimum, maximum);
            setChildIdRange(minimum, maximum);
        }
        m_threadMap.reset(new ThreadMap(5));
        m_channels.reset(new ChannelMap(5));
        m_discarded.reset(new ChannelMap(5));
        m_closed.reset(new ChannelMap(5));
        m_scratch.reset(new uint8_t[kScratchSize]);
        m_name = L"Default";
        if (CS_ComponentServer* components = CS_ComponentServer::getInstance()) {
            // If the plain name is refused, the bridge id is appended in hex: id 18 gives
            // Default#0x12. If that is refused too, initialization goes on and the bridge stays
            // unregistered.
            m_registered = components->addBridge(m_name.c_str(), this);
            if (!m_registered) {
                wchar_t name[256];
                std::swprintf(name, 256, L"Default#0x%x", static_cast<unsigned>(m_bridgeId));
                m_name = name;
                m_registered = components->addBridge(m_name.c_str(), this);
            }
        }
        // The failure is already on the monitor, so it is rethrown from there; the catch below
        // only adds its frame.
        if (!initializeBufferingStreams()) csfail::rethrow(getProgramMonitor());
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(getProgramMonitor(), 0x40000001);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::initialize()");
        csfail::rethrow(error);
    }
}

bool CS_Bridge::initializeBufferingStreams() {
    // Names the step in progress, so that the single catch below can say which creation failed.
    const wchar_t* failure = L"Failed to create batching output stream";
    try {
        m_batchBuffer.reset(new uint8_t[kBatchBufferSize]);
        // Each stream is built on the object made before it: the writer on the byte stream, that
        // on the buffer, and the reader on the channel input.
        m_batchStream.reset(new ByteArrayOutputStream(m_batchBuffer.get(), kBatchBufferSize));
        failure = L"Failed to create data output stream";
        m_batchWriter.reset(new DataOutputStream(m_batchStream.get()));
        failure = L"Failed to create channel input stream";
        m_batchInput.reset(new ChannelWrapperInputStream());
        failure = L"Failed to create data input stream";
        m_batchReader.reset(new DataInputStream(m_batchInput.get()));
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::frame(monitor, 0x40000009, L"%s", failure);
        csfail::situation(monitor, 0x4000000A, CS_ERR_CREATE_FAILED, nullptr);
        csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_Bridge::initializeBufferingStreams");
        // Some of the streams may exist by now; resetting those never made does nothing.
        deleteBufferingStreams();
        return false;
    }
}

// Runs against the order of creation, because each stream holds a raw pointer to the one beneath
// it. The reader goes before its input, and the writer before the byte stream and its buffer.
void CS_Bridge::deleteBufferingStreams() {
    m_batchReader.reset();
    m_batchInput.reset();
    m_batchWriter.reset();
    m_batchStream.reset();
    m_batchBuffer.reset();
}

// When the minimum is the current one, a neighbouring value is set first to force the move: for 1
// the range starts at 2 for a moment, then at 1. At 0xFFFFFFFF the detour goes down, since adding
// one would wrap to 0.
void CS_Bridge::setChildIdRange(uint32_t minimum, uint32_t maximum) {
    CS_IdManager* ids = getIdManager();
    if (ids == nullptr) return;
    // The manager moves its range only when the minimum changes.
    if (ids->getMinimum() == minimum) ids->setRange(minimum == 0xFFFFFFFFu ? minimum - 1 : minimum + 1, maximum);
    ids->setRange(minimum, maximum);
}

// Asks the method behind getReleaseMethod, not m_releaseMethod, which finishes the bridge. Any
// state but NotRun counts, so the answer stays true while the release runs and after it.
bool CS_Bridge::componentReleaseStarted() {
    CS_Component::ReleaseMethod* method = getReleaseMethod();
    return method != nullptr && method->getState() != OneTimeMethod::NotRun;
}

// --- channels --------------------------------------------------------------------------------------

CS_RCPtr<CS_Channel*> CS_Bridge::getChannel(bool) {
    if (componentReleaseStarted() || isSuspended()) return CS_RCPtr<CS_Channel*>();
    return CS_RCPtr<CS_Channel*>(getThreadChannel());
}

// Ends reading and writing before telling the channel that it was released. A null channel is
// accepted, and the answer is true either way.
bool CS_Bridge::releaseChannel(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_Channel*> held = channel;
    CS_Component::releaseChannel(held);
    if (held) {
        held->endReading();
        held->endWriting();
        held->onRelease();
    }
    return true;
}

// Yields the calling thread's channel and makes it on first use. An empty result means that there
// is no parent, that the parent has no channel to give, or that initialize has not run.
CS_RCPtr<CS_BridgeChannel*> CS_Bridge::getThreadChannel() {
    CS_RCPtr<CS_Component*> parent = getParentComponent();
    if (!parent) return CS_RCPtr<CS_BridgeChannel*>();
    CS_RCPtr<CS_Channel*> parentChannel = parent->getChannel(true);
    if (!parentChannel) return CS_RCPtr<CS_BridgeChannel*>();
    // Giving the parent's channel back ends this thread's hold of its write
    // side, which a thread in the middle of a batch must keep.
    if (!ownsOutboundResources()) parent->releaseChannel(parentChannel);
    if (!m_threadMap) return CS_RCPtr<CS_BridgeChannel*>();
    const uint64_t key = currentThreadSerial();
    CS_RCPtr<CS_BridgeChannel*> channel;
    if (m_threadMap->find(key, channel) && channel) return channel;
    // Id 0 asks for one from the id manager, and -1 asks for no listener.
    channel = createBridgeChannel(0, -1);
    // A failed insert is only logged: the caller still gets a working channel, but this thread's
    // next call will not find it and makes another.
    if (!channel || !m_threadMap->insert(key, channel)) logError(L"Failed to add bridge channel to thread map.");
    return channel;
}

CS_ChannelListener* CS_Bridge::findListener(int32_t listenerId) {
    void* object = nullptr;
    if (!findSessionObject(listenerId, object)) return nullptr;
    // The session table gives an untyped pointer. It is looked up in the listener registry rather
    // than cast, so an object that is not registered as a listener yields null.
    return CS_ChannelListenerRegistry::find(object);
}

CS_ChannelListenerFactory* CS_Bridge::getListenerFactory() {
    std::lock_guard<std::mutex> guard(m_factoryMutex);
    return m_listenerFactory;
}

// A factory can be replaced only by setting null first; with one in place, another is refused.
// Null also deletes a default made by createBridgeChannel, which makes a new one when it next
// needs it.
bool CS_Bridge::setListenerFactory(CS_ChannelListenerFactory* factory) {
    std::lock_guard<std::mutex> guard(m_factoryMutex);
    if (m_listenerFactory != nullptr && factory != nullptr) return false;
    if (m_ownsListenerFactory && factory == nullptr) delete m_listenerFactory;
    m_listenerFactory = factory;
    m_ownsListenerFactory = false;
    return true;
}

CS_RCPtr<CS_BridgeChannel*> CS_Bridge::createChannel(int32_t id, int32_t listenerId) {
    // During release the answer is an empty channel rather than an error, so callers must test it.
    if (componentReleaseStarted()) return CS_RCPtr<CS_BridgeChannel*>();
    // Every channel holds a ring of its own: the peer cannot open them without end.
    if (m_channels && m_channels->size() >= kMaxPeerChannels) {
        // The count covers all of m_channels, including the channels made for this side's threads.
        // At exactly kMaxPeerChannels the next one is refused.
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        csfail::situation(monitor, 0x4000000A, kErrChannelNotEntered, L"%d", id);
        csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_Bridge::createBridgeChannel (id = %d, listenerId = %d)",
                      id, listenerId);
        csfail::rethrow(monitor);
    }
    return createBridgeChannel(id, listenerId);
}

// An id below 1 is replaced by an allocated one. listenerId selects the listener: negative for
// none, 0 for one from the factory, positive for the session's listener. On any failure the steps
// done so far are undone and the error is rethrown, so a channel that is returned is always
// entered in m_channels.
CS_RCPtr<CS_BridgeChannel*> CS_Bridge::createBridgeChannel(int32_t id, int32_t listenerId) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    CS_RCPtr<CS_BridgeChannel*> channel;
    CS_ChannelListenerFactory* factory = nullptr;
    CS_ChannelListener* fromFactory = nullptr;
    bool entered = false;
    // Kept for the trace, because id is overwritten when one is allocated.
    const int32_t requestedId = id;
    try {
        if (!m_channels) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        if (id < 1) {
            CS_IdManager* ids = getIdManager();
            if (ids == nullptr) csfail::raise(CS_ERR_INVALID_STATE, monitor);
            // An id the peer's channels hold already is passed over.
            for (;;) {
                uint32_t allocated = ids->allocate();
                // Channel ids are signed 32-bit numbers, so an allocated id above 0x7FFFFFFF is as
                // useless as 0, and both count as failure.
                if (allocated == 0 || allocated > 0x7FFFFFFFu) csfail::raise(CS_ERR_INVALID_STATE, monitor);
                if (!m_channels->find(static_cast<int32_t>(allocated))) {
                    id = static_cast<int32_t>(allocated);
                    break;
                }
            }
        }
        channel = new CS_BridgeChannel();
        if (!channel->initialize(CS_RCPtr<CS_Bridge*>(this), id)) csfail::raise(CS_ERR_CREATE_FAILED, monitor);
        // From here on findChannel can return the channel, although its listener is attached only
        // further down.
        if (!m_channels->insert(id, channel)) csfail::raise(kErrChannelNotEntered, monitor);
        entered = true;
        CS_ChannelListener* listener = nullptr;
        if (listenerId == 0) {
            {
                // The lock covers only the choice of factory. createListener runs outside it, so a
                // factory that calls getListenerFactory does not block on this non-recursive
                // mutex.
                std::lock_guard<std::mutex> guard(m_factoryMutex);
                if (m_listenerFactory == nullptr) {
                    m_listenerFactory = new veltrane::MultiChannelRequestDispatcherFactory();
                    m_ownsListenerFactory = true;
                }
                factory = m_listenerFactory;
            }
            listener = factory->createListener(channel.get());
            // Remembered so that the catch can hand the listener back. A listener from the session
            // table is not the factory's and must not be released there.
            fromFactory = listener;
        } else if (listenerId > 0) {
            // The lookup uses the id stored by onSetChannelListener; the positive argument only
            // selects this branch.
            listener = findListener(m_listenerId.load());
            if (listener == nullptr) csfail::raise(kErrNoSessionObject, monitor);
        }
        if (listenerId >= 0) {
            if (listener == nullptr) csfail::raise(CS_ERR_INVALID_STATE, monitor);
            channel->setChannelListener(listener);
        }
        return channel;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        // Undoes things in reverse: first the listener, then the map entry, then the channel
        // itself.
        if (fromFactory != nullptr && factory != nullptr) factory->releaseListener(fromFactory);
        if (entered) m_channels->remove(id);
        // The channel holds this bridge; a channel that never came to life lets go of it.
        if (channel) channel->close();
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::createBridgeChannel (id = %d, listenerId = %d)",
                      requestedId, listenerId);
        csfail::rethrow(error);
    }
}

// Searches live channels only. A discarded or closed channel is not found, even though the bridge
// still holds it.
CS_RCPtr<CS_BridgeChannel*> CS_Bridge::findChannel(int32_t channelId) {
    CS_RCPtr<CS_BridgeChannel*> channel;
    if (m_channels) m_channels->find(channelId, channel);
    return channel;
}

// These counts are 0 until initialize has made the maps.
size_t CS_Bridge::getChannelCount() const { return m_channels ? m_channels->size() : 0; }
size_t CS_Bridge::getDiscardedCount() const { return m_discarded ? m_discarded->size() : 0; }
size_t CS_Bridge::getClosedCount() const { return m_closed ? m_closed->size() : 0; }

bool CS_Bridge::destroyChannel(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_Channel*> held = channel;
    if (!held) return true;
    return destroyChannel(held->getId());
}

bool CS_Bridge::destroyChannel(int32_t channelId) {
    // The channel holds a reference to the bridge that closing may drop, so this one keeps the
    // bridge alive until the method returns.
    CS_RCPtr<CS_Bridge*> keep(this);
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        CS_RCPtr<CS_BridgeChannel*> channel;
        // Discarded channels are tried first, then live ones. An id in neither map is answered
        // with true, so destroying a channel twice does nothing the second time.
        bool found = m_discarded && m_discarded->remove(channelId, channel);
        if (!found) found = m_channels && m_channels->remove(channelId, channel);
        if (!found) return true;
        if (channel) channel->close();
        // The closed channel is parked rather than dropped; the map is emptied on resume, on final
        // release or in the destructor.
        if (m_closed) m_closed->insert(channelId, channel);
        // The last channel of a bridge whose release waits finishes it.
        if (componentReleaseStarted() && (!m_channels || m_channels->isEmpty()) &&
            (!m_discarded || m_discarded->isEmpty())) {
            // The reason is taken from the component's release, which has already started, so the
            // delayed finish reports the same one.
            int32_t reason = getReleaseMethod()->getReleaseReason(nullptr);
            if (runReleaseMethod(reason, veltrane::TimeScale::scaled(kReleaseTimeoutMs)) != 0) csfail::rethrow(monitor);
        }
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::destroyChannel (id = %d)", channelId);
        csfail::report(error);
        return false;
    }
}

// Forgets the thread channels, moves the chosen live channels to m_discarded and releases
// everything there, including what earlier calls left behind. One refusal makes the answer false
// but does not stop the others from being released.
bool CS_Bridge::discardChannels(bool all) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    bool failed = false;
    try {
        // Goes first, so that a thread asking again gets a new channel instead of one being
        // discarded. An entry that cannot be removed is recorded but does not make the call fail.
        if (m_threadMap) {
            TObjectMapKeys<uint64_t, CS_RCPtr<CS_BridgeChannel*>> keys(*m_threadMap);
            for (uint64_t key : keys) {
                if (!m_threadMap->remove(key)) csfail::situation(monitor, 0x40000008, kErrDiscardFailed, nullptr);
            }
        }
        uint32_t low = 1;
        uint32_t high = 0x40000000;
        // Without all, only one half of the ids is taken. An own maximum of 0x10000000 selects 1
        // to 0x20000000, and one of 0x30000000 selects 0x20000001 to 0x40000000. Without server
        // services the maximum stays 0 and the lower half is used.
        if (!all) {
            uint32_t minimum = 0;
            uint32_t maximum = 0;
            if (CS_ServerServices* server = CS_ServerServices::get()) server->getIdRange(minimum, maximum);
            // This side's own channels: the lower ranges unless its ids lie above them.
            if (maximum <= 0x20000000u) {
                high = 0x20000000;
            } else {
                low = 0x20000001;
            }
        }
        if (m_channels && m_discarded) {
            // Ids are collected first and the channels moved after the walk has ended, since
            // moving them changes the map being walked.
            std::vector<int32_t> moved;
            {
                ChannelMap::Iteration walk(*m_channels, true);
                for (; walk.hasMore(); walk.next()) {
                    uint32_t id = static_cast<uint32_t>(walk.key());
                    if (id >= low && id <= high) moved.push_back(walk.key());
                }
            }
            for (int32_t id : moved) {
                CS_RCPtr<CS_BridgeChannel*> channel;
                if (m_channels->remove(id, channel)) m_discarded->insert(id, channel);
            }
            // Released channels leave the discarded map as they are destroyed.
            TObjectMapKeys<int32_t, CS_RCPtr<CS_BridgeChannel*>> keys(*m_discarded);
            for (int32_t id : keys) {
                CS_RCPtr<CS_BridgeChannel*> channel;
                // Releasing one channel can lead to others being destroyed, so an id from the list
                // may be gone by now and is skipped.
                if (!m_discarded->find(id, channel) || !channel) continue;
                if (!channel->release()) {
                    csfail::situation(monitor, 0x4000000A, kErrChannelRefused, nullptr);
                    failed = true;
                }
            }
        }
        m_lastChannelId = 0;
    } catch (...) {
        csfail::caught(monitor, 0x40000001);
        failed = true;
    }
    if (failed)
        csfail::frame(monitor, kFrameFlags, L"Stack Trace: CS_Bridge::discardChannels(discardAll = %d)", all ? 1 : 0);
    return !failed;
}

// The references are copied and the map emptied before any channel is closed. No walk is open at
// that point, and the vector keeps the channels alive until their turn.
void CS_Bridge::closeAll(ChannelMap* map) {
    if (map == nullptr) return;
    std::vector<CS_RCPtr<CS_BridgeChannel*>> channels;
    {
        ChannelMap::Iteration walk(*map, true);
        for (; walk.hasMore(); walk.next()) channels.push_back(walk.value());
        map->clear();
    }
    for (CS_RCPtr<CS_BridgeChannel*>& channel : channels) {
        if (channel) channel->close();
    }
}

void CS_Bridge::closeAllChannels() {
    closeAll(m_channels.get());
    closeAll(m_discarded.get());
    // These channels were closed once already by destroyChannel, so CS_BridgeChannel::close has to
    // bear a repeated call.
    closeAll(m_closed.get());
}

// --- life cycle ---------------------------------------------------------------------------

bool CS_Bridge::onSuspend() {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        deleteClassVersionMap();
        if (!CS_Component::onSuspend()) csfail::rethrow(monitor);
        // Only this side's half of the ids is discarded; channels in the other half outlive the
        // suspension.
        if (!discardChannels(false)) csfail::raise(kErrDiscardFailed, monitor);
        // The bridge goes on handing out channels while suspended.
        setSuspended(false);
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::onSuspend ()");
        return false;
    }
}

bool CS_Bridge::onResume(const ClientRoles& roles) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        CS_ServerServices* server = CS_ServerServices::get();
        if (server == nullptr) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        m_lastChannelId = 0;
        // Channels parked by destroyChannel are let go of at this point, before the base class
        // resumes.
        closeAll(m_closed.get());
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        server->getIdRange(minimum, maximum);
        // Exactly the range 1 to 0x10000000 resumes through CS_Component; any other range goes
        // through CS_SessionComponent.
        bool ok = minimum == 1 && maximum == 0x10000000u ? CS_Component::onResume(roles)
                                                         : CS_SessionComponent::onResume(roles);
        if (!ok) csfail::rethrow(monitor);
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::onResume(clientRoles = %d)", roles.getRoles());
        return false;
    }
}

// Adds a trace frame to the base refresh and turns its exceptions into a false answer.
bool CS_Bridge::onRefresh() {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        if (!CS_Component::onRefresh()) csfail::rethrow(monitor);
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::onRefresh()");
        return false;
    }
}

void CS_Bridge::resume(const ClientRoles& roles, uint32_t timeoutMs) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    try {
        // Channels still live, such as those onSuspend left in place, have their targets reset
        // before the base class resumes. Unlike onResume, this method throws its errors.
        if (m_channels) {
            ChannelMap::Iteration walk(*m_channels, true);
            for (; walk.hasMore(); walk.next()) {
                if (walk.value()) walk.value()->resetTargets();
            }
        }
        CS_Component::resume(roles, timeoutMs);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::resume (clientRoles = %d, timeout = %d)",
                      roles.getRoles(), static_cast<int32_t>(timeoutMs));
        csfail::rethrow(error);
    }
}

bool CS_Bridge::setClassVersions(const CS_ClassVersionMap& map, int32_t flags) {
    bool ok = CS_Component::setClassVersions(map, flags);
    // Cleared first, so that a failed call or an unknown peer version leaves deferred flushing
    // off. A peer bridge of revision 1 does not get it; revision 2 does.
    m_deferredFlush = false;
    CS_Version version;
    if (ok && peerBridgeVersion(getParentComponent(), version) && version.getRevision() >= 2) m_deferredFlush = true;
    return ok;
}

bool CS_Bridge::canResumeRequest(CS_RequestId requestId) { return requestId == kRouteRequestsRequest; }

// False is accepted and changes nothing. True is refused because listeners belong to their factory
// or to the session, not to the bridge.
void CS_Bridge::setOwnsListeners(bool owns) {
    if (owns) throw veltrane::Exception(L"An invalid ownership flag was passed to CS_Bridge::setOwnsListeners.");
}

// With live channels this only starts the release and answers true before it is finished. Without
// any, it runs the release method at once and waits for its result.
bool CS_Bridge::releaseLocal(int32_t reason) {
    try {
        m_releaseTime = monotonicMs();
        // From now on getChannel hands out nothing, so threads cannot open new channels through it
        // while the old ones go.
        setSuspended(true);
        CS_RCPtr<CS_Component*> parent = getParentComponent();
        if (parent) parent->removeChild(getId());
        if (m_channels && !m_channels->isEmpty()) {
            // The last channel to go, or the cleanup thread, finishes the release.
            if (CS_RCPtr<CleanupThread*> cleanup = getCleanupThread()) cleanup->addBridge(this);
            if (!discardChannels(true)) csfail::rethrow(getProgramMonitor());
            return true;
        }
        int32_t result = runReleaseMethod(reason, veltrane::TimeScale::scaled(kReleaseTimeoutMs));
        if (result != 0) {
            addTrace(L"Bridge component release error: %d.", result);
            // Thrown only to reach the catch below, which answers false; the trace line carries
            // the result code.
            throw veltrane::Exception();
        }
        return true;
    } catch (...) {
        return false;
    }
}

// The answer is 0 for success. A missing release method counts as failure 1, just as when invoke
// fails.
int32_t CS_Bridge::runReleaseMethod(int32_t reason, uint32_t timeoutMs) {
    if (!m_releaseMethod) return 1;
    ReleaseMethod::Parameters parameters(reason);
    return m_releaseMethod->execute(&parameters, timeoutMs);
}

int32_t CS_Bridge::ReleaseMethod::invoke(OneTimeMethod::Parameters* parameters) {
    CS_Bridge* bridge = m_bridge;
    if (bridge == nullptr) return 1;
    // Base release and channel closing can drop the other references to the bridge, so it is held
    // here until invoke returns.
    CS_RCPtr<CS_Bridge*> keep(bridge);
    try {
        Parameters* p = dynamic_cast<Parameters*>(parameters);
        // Parameters that are null or of another type give reason 0.
        int32_t reason = p != nullptr ? p->reason : 0;
        if (CS_RCPtr<CleanupThread*> cleanup = getCleanupThread()) cleanup->removeBridge(bridge);
        // The qualified call reaches the base version directly. The bridge's own releaseLocal
        // would try to run this very method again.
        bool ok = bridge->CS_Component::releaseLocal(reason);
        // Runs even if the base release failed. Channels hold references to the bridge, and
        // closing them breaks that cycle.
        bridge->closeAllChannels();
        return ok ? 0 : 1;
    } catch (...) {
        bridge->logError(L"An error occurred while releasing a bridge component.");
        return 1;
    }
}

// --- requests -------------------------------------------------------------------------------

CS_RCPtr<CS_Channel*> CS_Bridge::parentChannel() {
    CS_RCPtr<CS_Component*> parent = getParentComponent();
    if (!parent) return CS_RCPtr<CS_Channel*>();
    return parent->getChannel(true);
}

// Each case reads its arguments in the order the peer wrote them. Errors gather in one place at
// the end, where a frame naming the request is added and they are thrown on; a quiet termination
// alone passes through unchanged.
void CS_Bridge::processRequest(CS_InRequest& request) {
    const CS_RequestId requestId = request.getRequestId();
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    CS_RCPtr<CS_ProgramMonitor*> error;
    try {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        switch (requestId) {
            case kRouteRequestsRequest:
                // The request must be ended whether the batch succeeds or throws; the rethrown
                // exception then reaches the outer handlers.
                try {
                    onRouteRequests(request, 0);
                } catch (...) {
                    request.end();
                    throw;
                }
                request.end();
                return;
            case kSetChannelListenerRequest: {
                // All three values are read before the request ends, since they belong to its
                // data. onSetChannelListener logs its own errors, so a refused listener does not
                // fail the request.
                int32_t listenerId = channel->readInt();
                int32_t offset = channel->readInt();
                int32_t count = channel->readInt();
                request.end();
                onSetChannelListener(listenerId, offset, count);
                return;
            }
            case kConnectRequest: {
                const wchar_t* target = request.readString();
                // Read only to move past it: connectToBridgeTarget writes a 0 after the target
                // name.
                channel->readInt();
                CS_Version version;
                if (!peerBridgeVersion(getParentComponent(), version)) {
                    request.end();
                    csfail::raise(CS_ERR_INVALID_STATE, monitor);
                }
                bool connected = openRelayConnection(target);
                request.end();
                // The result goes only to peers of revision 4 or later, the same limit below which
                // connectToBridgeTarget returns without waiting. A failure to send it is logged
                // and does not fail the request.
                if (version.getRevision() >= 4) {
                    try {
                        CS_RCPtr<CS_Channel*> out = parentChannel();
                        CS_OutRequest answer(CS_RCPtr<CS_ComponentNode*>(this), out, kConnectResultRequest);
                        out->writeByte(connected ? 1 : 0);
                        answer.flush();
                        answer.end();
                    } catch (...) {
                        logError(L"Failed to send bridge connect request response to the client.");
                    }
                }
                return;
            }
            case kDuplicateRequest: {
                int32_t componentId = channel->readInt();
                int32_t timeout = channel->readInt();
                CS_ClassVersionMap first;
                CS_ClassVersionMap second;
                first.read(channel.get());
                second.read(channel.get());
                request.end();
                bool duplicated = false;
                int32_t errorId = 0;
                // Exceptions are turned into an error id here, because the peer is waiting for an
                // answer. The exception's own id is preferred, and the monitor's last one is used
                // when that is 0.
                try {
                    duplicated = duplicate(componentId, static_cast<uint32_t>(timeout), first, second);
                    if (!duplicated) errorId = csfail::lastErrorId(monitor);
                } catch (const veltrane::Exception& e) {
                    errorId = e.getId() != 0 ? e.getId() : csfail::lastErrorId(monitor);
                } catch (...) {
                    errorId = CS_ERR_UNKNOWN_EXCEPTION;
                }
                // The requesting side reads an error id after a false answer.
                if (!duplicated && errorId == 0) errorId = CS_ERR_UNKNOWN_EXCEPTION;
                // The reply is one byte, followed by the second version map after a 1 or by the
                // error id after a 0. The map is written back because duplicate takes it by
                // reference and may change it.
                CS_OutRequest reply(request);
                channel->writeByte(duplicated ? 1 : 0);
                if (duplicated) {
                    second.write(channel.get());
                } else {
                    channel->writeInt(errorId);
                }
                reply.flush();
                reply.end();
                return;
            }
            case kConnectResultRequest: {
                bool connected = channel->readBoolean();
                // Stored before the signal is set, so that a thread woken in connectToBridgeTarget
                // reads the new result.
                m_connectResult = connected;
                request.end();
                std::lock_guard<std::mutex> guard(m_connectMutex);
                // The signal exists only once this side has tried to connect, so a result nobody
                // asked for wakes no one.
                if (m_connectSignal) m_connectSignal->set();
                return;
            }
            default:
                CS_SessionComponent::processRequest(request);
                return;
        }
    } catch (const CS_Exception& e) {
        error = e.record(0x4000000A, kModuleId, monitor);
    } catch (const veltrane::Exception& e) {
        // A quiet termination reaches the connection as it is: it retries the batch.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) throw;
        error = monitor;
    } catch (...) {
        error = monitor;
        csfail::situation(error, 9, CS_ERR_UNKNOWN_EXCEPTION, nullptr);
    }
    csfail::frame(error, kFrameFlags, L"Stack Trace: CS_Bridge::processRequest(requestId: %d)", requestId);
    csfail::rethrow(error);
}

// Takes over the listener and the id block granted by the peer. Errors are logged rather than
// thrown, and because nothing is stored until the checks pass, a refusal leaves the earlier
// listener and range in force.
void CS_Bridge::onSetChannelListener(int32_t listenerId, int32_t offset, int32_t count) {
    try {
        CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
        if (findListener(listenerId) == nullptr) csfail::raise(kErrNoSessionObject, monitor);
        CS_ServerServices* server = CS_ServerServices::get();
        if (server == nullptr) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        uint32_t minimum = 0;
        uint32_t maximum = 0;
        server->getIdRange(minimum, maximum);
        // The block the peer grants must lie inside this side's own range.
        const int64_t base = static_cast<int64_t>(minimum) + offset;
        // With a minimum of 1, offset 0 and count 1000, base is 1 and upper is 1001. Computing in
        // 64 bits keeps the sum from wrapping before it is compared with the limits.
        const int64_t upper = base + count;
        if (offset < 0 || count < 0 || upper > static_cast<int64_t>(maximum) || upper > 0x7FFFFFFF)
            csfail::raise(kErrOutOfRange, monitor);
        // This is the id createBridgeChannel looks up for channels with a positive listenerId.
        m_listenerId = listenerId;
        m_upperIdBound = static_cast<int32_t>(upper);
        setChildIdRange(static_cast<uint32_t>(base), static_cast<uint32_t>(upper));
    } catch (...) {
        logError(L"An error occurred in CS_Bridge::onSetChannelListener().");
    }
}

bool CS_Bridge::sendChannelListener(int32_t listenerId) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = getProgramMonitor();
    bool locked = false;
    try {
        int32_t sent = m_listenerIdSent.load();
        // The first id sent stays binding: the same one may be sent again, but a different one is
        // refused.
        if (sent != 0 && sent != listenerId) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        if (!lockOutboundResources(2)) csfail::rethrow(monitor);
        locked = true;
        CS_RCPtr<CS_Channel*> channel = outboundChannel();
        if (!channel) csfail::raise(kErrNoOutboundChannel, monitor);
        channel->writeComponent(CS_RCPtr<CS_ComponentNode*>(this), kSetChannelListenerRequest);
        // Listener id, offset and count, in the order processRequest reads them. The offset is
        // always 0, so the block starts at the receiver's own minimum.
        channel->writeInt(listenerId);
        channel->writeInt(0);
        channel->writeInt(m_upperIdBound.load());
        channel->flush();
        // Recorded only after the flush, so a failed send does not bind the bridge to this id.
        m_listenerIdSent = listenerId;
        // Cleared before unlocking, so that the catch does not unlock a second time when the
        // unlock itself fails.
        locked = false;
        if (!unlockOutboundResources()) csfail::rethrow(monitor);
        return true;
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitor, kCatchAllFlags);
        if (locked) unlockOutboundResources();
        csfail::situation(error, 0x40000008, kErrSendChannelListener, L"%d", listenerId);
        return false;
    }
}

// Always throws, so a connect request that gets this far fails in processRequest with this error.
bool CS_Bridge::openRelayConnection(const wchar_t*) { throw veltrane::Exception(kErrNotOffered, nullptr); }

bool CS_Bridge::duplicate(int32_t, uint32_t, CS_ClassVersionMap&, CS_ClassVersionMap&) {
    // processRequest catches this and answers the peer with a 0 byte and the error id.
    throw veltrane::Exception(kErrNotOffered, nullptr);
}

// What happens depends on the revision of the peer's bridge: below 3 the call fails, at 3 the
// request is sent and the method returns at once, and from 4 on it waits for the result. A null
// target is treated as an empty name.
void CS_Bridge::connectToBridgeTarget(const wchar_t* target) {
    const wchar_t* name = target != nullptr ? target : L"";
    try {
        CS_RCPtr<CS_Component*> parent = getParentComponent();
        CS_Version version;
        if (!peerBridgeVersion(parent, version)) throw veltrane::Exception(CS_ERR_INVALID_STATE, nullptr);
        if (version.getRevision() < 3) throw veltrane::Exception(kErrNotOffered, nullptr);
        // The request goes out once per bridge; later calls skip the sending and only wait for or
        // check the result.
        if ((m_readerState.load() & kConnectSent) == 0) {
            {
                std::lock_guard<std::mutex> guard(m_connectMutex);
                if (!m_connectSignal) m_connectSignal.reset(new Signal());
                // Reset before sending, because the answer may arrive before this thread starts
                // waiting and must not be wiped out then.
                m_connectSignal->reset();
            }
            CS_RCPtr<CS_Channel*> channel = parent->getChannel(true);
            CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), channel, kConnectRequest);
            channel->writeUTF(name);
            channel->writeInt(0);
            request.flush();
            request.end();
            // Set only after the request has gone out, so that a call whose sending failed can be
            // repeated.
            m_readerState.fetch_or(kConnectSent);
        }
        if (version.getRevision() < 4) return;
        Signal* signal = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_connectMutex);
            // The pointer is fetched under the lock but waited on outside it, since processRequest
            // needs the same mutex to set the signal.
            signal = m_connectSignal.get();
        }
        int result = signal->waitTimeout(veltrane::TimeScale::scaled(kConnectTimeoutMs));
        // Neither 0 nor 258 is treated as an error of the wait itself. After both, m_connectResult
        // decides, and if it is false the call fails with kErrConnectFailed.
        if (result != 0 && result != 258)
            throw veltrane::Exception(L"Error %d occurred while waiting for the bridge to connect to %ls.", result,
                                      name);
        if (m_connectResult.load()) return;
        throw veltrane::Exception(kErrConnectFailed, L"%s", name);
    } catch (const veltrane::Exception& e) {
        // A quiet termination is passed on without recording an error; any other exception is
        // recorded first and then thrown on as a copy.
        if (e.getId() != CS_ERR_QUIET_TERMINATION) addError(L"Failed to connect to %s.", name);
        throw veltrane::Exception(e);
    } catch (...) {
        throw veltrane::Exception(L"Failed to connect to %s.", name);
    }
}

// --- the class object -------------------------------------------------------------------------

CS_BridgeClass::CS_BridgeClass() : CS_Class(CS_Version(4, 0, 4, 0)) {}

CS_BridgeClass::~CS_BridgeClass() = default;

CS_ComponentNode* CS_BridgeClass::newInstance() {
    try {
        return new CS_Bridge();
    } catch (...) {
        // A constructor that throws has already given back its bridge id, so nothing is left to
        // undo and the caller gets null.
        return nullptr;
    }
}

// Deletes the component outright whatever references to it exist, so none may be in use
// afterwards. False means that there was nothing to delete.
bool CS_BridgeClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}
