/*
 * Builds pairs of connected bridges for tests, either over in-memory channels below two
 * stand-alone roots or over a real loopback connection to a test host. Both kinds make the client
 * and host halves under one id, give the host half a separate range for its own ids, and let
 * scripted components be attached to each half. Teardown goes through finishBridge() for each
 * bridge before the channels or connections beneath are taken away. Both shutdown methods may be
 * called early by a test, and the destructors call them again without effect.
 */
#include "BridgeTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <thread>

#include "CS_BridgeCleanupThread.h"
#include "CS_ClassFactory.h"
#include "CS_ClassVersionMap.h"
#include "CS_ComponentServer.h"
#include "CS_FrameworkLayers.h"
#include "CS_IdManager.h"
#include "CS_ServerServices.h"
#include "CS_Version.h"
#include "MultiChannelRequestDispatcherFactory.h"
#include "ProtocolNegotiator.h"
#include "TQPClientNegotiator.h"
#include "TimeScale.h"

namespace zvtest {

// --- BridgeTestRoot ---------------------------------------------------------------

BridgeTestRoot::BridgeTestRoot() = default;

BridgeTestRoot::~BridgeTestRoot() = default;

void BridgeTestRoot::setChannel(const CS_RCPtr<CS_Channel*>& channel) { m_channel = channel; }

CS_RCPtr<CS_Channel*> BridgeTestRoot::getChannel(bool) { return m_channel; }

// Ends the hold only for the root's own channel; another channel, or a root that has none, answers
// false. The channel stays assigned, so getChannel() still returns it afterwards.
bool BridgeTestRoot::releaseChannel(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_Channel*> own = m_channel;
    if (!own || channel.get() != own.get()) return false;
    own->endReading();
    own->endWriting();
    return true;
}

// Keys must be positive and objects non-null. A key that is already present has its entry
// replaced. The map holds plain pointers and never deletes them, so whoever adds an object keeps
// it alive while it is listed.
bool BridgeTestRoot::addSessionObject(int32_t key, void* object) {
    if (key <= 0 || object == nullptr) return false;
    std::lock_guard<std::mutex> guard(m_objectsMutex);
    m_objects[key] = object;
    return true;
}

bool BridgeTestRoot::findSessionObject(int32_t key, void*& object) {
    std::lock_guard<std::mutex> guard(m_objectsMutex);
    auto it = m_objects.find(key);
    if (it == m_objects.end()) return false;
    object = it->second;
    return true;
}

// Lookup and erase happen under one lock, so of two threads removing the same key only one gets
// the object. On a miss the caller's pointer is left as it was.
bool BridgeTestRoot::removeSessionObject(int32_t key, void*& object) {
    std::lock_guard<std::mutex> guard(m_objectsMutex);
    auto it = m_objects.find(key);
    if (it == m_objects.end()) return false;
    object = it->second;
    m_objects.erase(it);
    return true;
}

// A result of 0 means the lock is held, and the caller has to end it with unlockMode(). Otherwise
// mode stays 0 and there is nothing to unlock.
int BridgeTestRoot::lockMode(int32_t& mode, uint32_t timeoutMs) {
    mode = 0;
    int result = m_modeLock.lock(timeoutMs);
    if (result == 0) mode = m_mode.load();
    return result;
}

UTL_String BridgeTestRoot::getHostAddress() { return UTL_String(L"127.0.0.1"); }

// --- helpers ----------------------------------------------------------------------------

CS_RCPtr<CS_Bridge*> makeBridge(const CS_RCPtr<CS_Component*>& parent, int32_t id, bool hostSide) {
    CS_RCPtr<CS_Bridge*> bridge(new CS_Bridge());
    bridge->onCreate(parent, id, CS_Bridge::kClassName, CS_Bridge::kClassName, nullptr);
    bridge->initialize();
    // Comes after initialize(), because a bridge's initialization assigns the process's id range
    // and would replace one set earlier.
    if (hostSide) bridge->setIdRange(0x20000001u, 0x30000000u);
    return bridge;
}

CS_ClassVersionMap peerVersions(int16_t bridgeRevision) {
    CS_ClassVersionMap map;
    map.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
    map.set(CS_Bridge::kClassName, CS_Version(4, 0, bridgeRevision, 0));
    return map;
}

// The bridge is taken by reference and cleared, so a second call with the same variable returns at
// once. A pair whose set-up stopped halfway can pass its empty bridge here too.
void finishBridge(CS_RCPtr<CS_Bridge*>& bridge, int32_t reason) {
    if (!bridge) return;
    // Fetched before the release, while the bridge can still be asked for its listener factory.
    // This reference keeps the dispatcher alive until it has been stopped below. It stays empty
    // when the factory is of another type, and then there is nothing to stop.
    CS_RCPtr<veltrane::MultiChannelRequestDispatcher*> dispatcher;
    if (auto* factory =
            dynamic_cast<veltrane::MultiChannelRequestDispatcherFactory*>(bridge->getListenerFactory()))
        dispatcher = factory->getDispatcher();
    bridge->release(CS_Component::kReleaseLocal, reason);
    // Whatever channel is left: the final release closes it now.
    CS_Bridge::ReleaseMethod::Parameters parameters(reason);
    bridge->getBridgeReleaseMethod()->execute(&parameters, 10000);
    bridge = nullptr;
    if (dispatcher) {
        dispatcher->RCThread::stop(10000);
        dispatcher = nullptr;
    }
}

// Polls about every 2 ms on a steady clock, so changes to the wall clock don't alter the wait. The
// check after the loop catches a condition that came true during the last sleep, and with a
// timeout of 0 it is the one evaluation made.
bool waitUntil(const std::function<bool()>& condition, uint32_t timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// --- BridgeLayerScope -----------------------------------------------------------------------

BridgeLayerScope::BridgeLayerScope()
    : m_addedLayer(CS_FrameworkLayers::addLayer(CS_Bridge::getFrameworkLayer())),
      m_addedClass(CS_FrameworkLayers::addBuiltInClass(CS_Bridge::getBuiltInClass())) {}

BridgeLayerScope::~BridgeLayerScope() {
    // Each flag holds what its add call returned. With two nested scopes, the inner one adds
    // nothing and so leaves the entries for the outer one to remove.
    if (m_addedLayer) CS_FrameworkLayers::removeLayer(CS_FrameworkLayers::kBridgeLayer);
    if (m_addedClass) CS_FrameworkLayers::removeBuiltInClass(CS_FrameworkLayers::kBridgeClass);
}

// --- MemoryBridgePair ---------------------------------------------------------------------

MemoryBridgePair::MemoryBridgePair(bool clientServed, bool hostServed, int16_t bridgeRevision)
    : m_clientRoot(new BridgeTestRoot()), m_hostRoot(new BridgeTestRoot()) {
    // The flag records whether this pair did the starting, so that shutdown() doesn't stop static
    // data that belongs to someone else.
    if (!CS_Bridge::getCleanupThread()) m_startedBridgeData = CS_Bridge::startup();
    m_clientRoot->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::ClientRoot", L"Test::HostRoot", nullptr);
    m_clientRoot->initialize();
    m_hostRoot->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::HostRoot", L"Test::ClientRoot", nullptr);
    m_hostRoot->initialize();
    CS_ClassVersionMap versions = peerVersions(bridgeRevision);
    m_clientRoot->setClassVersions(versions, 1);
    m_hostRoot->setClassVersions(versions, 1);
    m_pair.reset(new MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(m_clientRoot),
                                       CS_RCPtr<CS_ComponentNode*>(m_hostRoot)));
    // The roots need their channels before the bridges are made and before serving starts, since
    // getChannel() only hands out what was set here and creates nothing.
    m_clientRoot->setChannel(m_pair->clientChannel());
    m_hostRoot->setChannel(m_pair->hostChannel());
    m_client = makeBridge(CS_RCPtr<CS_Component*>(m_clientRoot), kBridgeId, false);
    m_host = makeBridge(CS_RCPtr<CS_Component*>(m_hostRoot), kBridgeId, true);
    if (hostServed) {
        // Duplex is set before the serving thread starts, so that thread never meets a root still
        // in half-duplex mode. The client side below keeps the same order.
        m_hostRoot->setMode(CS_ChannelConnection::kDuplex);
        m_pair->serveHost();
    }
    if (clientServed) {
        m_clientRoot->setMode(CS_ChannelConnection::kDuplex);
        m_pair->serveClient();
    }
}

MemoryBridgePair::~MemoryBridgePair() { shutdown(); }

std::pair<CS_RCPtr<ScriptedComponent*>, CS_RCPtr<ScriptedComponent*>> MemoryBridgePair::addComponents(
    int32_t id) {
    return {ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_client), id, L"Test::Client"),
            ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_host), id, L"Test::Host")};
}

// The order matters: the bridges are finished while the channels are still there and served, then
// serving stops, and the roots let go of their channels before the pair is destroyed. The roots
// are released after that, and the static data goes last because the bridges use it.
void MemoryBridgePair::shutdown() {
    if (m_down) return;
    m_down = true;
    finishBridge(m_client);
    finishBridge(m_host);
    m_pair->stopServing();
    m_clientRoot->setChannel(CS_RCPtr<CS_Channel*>());
    m_hostRoot->setChannel(CS_RCPtr<CS_Channel*>());
    m_pair.reset();
    m_clientRoot->release(CS_Component::kReleaseLocal, 5);
    m_hostRoot->release(CS_Component::kReleaseLocal, 5);
    if (m_startedBridgeData) CS_Bridge::shutdown();
}

// --- LoopbackBridgePair ---------------------------------------------------------------------

namespace {

// The connection and the bridges are made at no less than a tenth of the built-in
// waits (the hellos are awaited 500 ms), room for a loaded machine's handshake.
constexpr double kSetUpScale = 0.1;

}  // namespace

// Set-up can end early without an exception, leaving the bridges empty, when no session arrives or
// the factory yields no bridge. Tests should check clientBridge() and hostBridge() before using
// them.
LoopbackBridgePair::LoopbackBridgePair(uint32_t offer, uint32_t hostWord, double timeScale)
    : m_scope(std::max(timeScale, kSetUpScale)) {
    // The test's own scale applies once the pair is up, however the making ends.
    struct Restore {
        // With the default of 0.01, set-up runs at 0.1 and this value is applied by the
        // destructor, on the early returns as well.
        double scale;
        ~Restore() { veltrane::TimeScale::set(scale); }
    } restore{timeScale};
    // Set before the client connects, because the host needs its answer ready when the handshake
    // begins.
    m_host.setHello(HostHello::negotiate(hostWord));
    m_client = CS_Connection::create();
    CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(new veltrane::TQPClientNegotiator(offer, nullptr));
    m_client->connect(TestHost::kHostName, m_host.port(), negotiator);
    m_session = m_host.waitForSession(10000);
    if (m_session) m_session->waitReady(10000);
    if (!m_session) return;
    // The host numbers its own components apart from the client's, or it
    // refuses the client's ids as its own.
    m_session->connection()->setIdRange(0x30000001u, 0x3FFFFFFFu);
    // As the session makes it: through the connection's class factory, which
    // makes the host's half below the host's factory of the pair.
    CS_RCPtr<CS_ClassFactoryNode*> node =
        m_client->getClassFactory(CS_Bridge::kClassName, CS_Bridge::kClassName, true);
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(node.get()));
    if (!factory) return;
    m_clientBridge = CS_RCPtr<CS_Bridge*>(dynamic_cast<CS_Bridge*>(factory->newInstance(0).get()));
    if (!m_clientBridge) return;
    CS_RCPtr<CS_Connection*> hostConnection = m_session->connection();
    const int32_t factoryId = factory->getId();
    const int32_t bridgeId = m_clientBridge->getId();
    // The host's factory adds the bridge before the bridge initializes itself, and
    // its initialization gives it the process's id range, which is the client's
    // here: a range set before then would be lost (or not taken at all), and the
    // host would refuse the client's ids below the bridge as its own. The pair is
    // ready once that initialization has ended.
    uint32_t processMinimum = 0;
    // Both stay 0 when there are no server services, and the wait below then skips its comparison
    // of id ranges.
    uint32_t processMaximum = 0;
    if (CS_ServerServices* services = CS_ServerServices::get())
        services->getIdRange(processMinimum, processMaximum);
    waitUntil([&] {
        // Each poll looks everything up afresh, since the host builds its half on its own time. An
        // exception counts as not ready yet: the host bridge is still empty, so the wait goes on.
        try {
            CS_RCPtr<CS_Component*> hostFactory = hostConnection->getChildComponent(factoryId);
            if (!hostFactory) return false;
            CS_RCPtr<CS_Bridge*> bridge(
                dynamic_cast<CS_Bridge*>(hostFactory->getChildComponent(bridgeId).get()));
            CS_IdManager* ids = bridge ? bridge->getIdManager() : nullptr;
            if (ids == nullptr || (processMinimum != 0 && ids->getMinimum() != processMinimum)) return false;
            // Its initialization ends with its registration under its name.
            if (CS_ComponentServer* components = CS_ComponentServer::getInstance()) {
                wchar_t second[64];
                // Both bridges live in this process, so the plain name may already belong to the
                // other one. The second form carries the bridge's own id in hexadecimal: 26 gives
                // "Default#0x1a".
                std::swprintf(second, 64, L"Default#0x%x", static_cast<unsigned>(bridge->getBridgeId()));
                CS_Component* named = components->findBridge(L"Default").get();
                if (named != bridge.get()) named = components->findBridge(second).get();
                if (named != bridge.get()) return false;
            }
            // Assigned only after every check above has passed, so a non-empty host bridge means
            // that its initialization is over.
            m_hostBridge = bridge;
        } catch (...) {
        }
        return static_cast<bool>(m_hostBridge);
    });
    // The host numbers its own channels apart from the client's.
    if (m_hostBridge) m_hostBridge->setIdRange(0x20000001u, 0x30000000u);
}

LoopbackBridgePair::~LoopbackBridgePair() { shutdown(); }

CS_RCPtr<CS_Connection*> LoopbackBridgePair::hostConnection() const {
    return m_session ? m_session->connection() : CS_RCPtr<CS_Connection*>();
}

std::pair<CS_RCPtr<ScriptedComponent*>, CS_RCPtr<ScriptedComponent*>> LoopbackBridgePair::addComponents(
    int32_t id) {
    return {ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_clientBridge), id, L"Test::Client"),
            ScriptedComponent::attach(CS_RCPtr<CS_Component*>(m_hostBridge), id, L"Test::Host")};
}

// The bridges are finished first, while the connection below them still exists. The client
// connection is destroyed next and the host's session is closed last. Each step copes with a part
// that set-up never made.
void LoopbackBridgePair::shutdown() {
    if (m_down) return;
    m_down = true;
    finishBridge(m_clientBridge);
    finishBridge(m_hostBridge);
    if (m_client) CS_Connection::destroy(m_client, true);
    m_client = nullptr;
    if (m_session) m_session->close();
    m_session = nullptr;
}

}  // namespace zvtest
