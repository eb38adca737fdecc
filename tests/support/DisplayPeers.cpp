/*
 * Sets up a DisplayClient and a TestDisplayServer as the two halves of one component over an
 * in-memory channel pair. Unlike a setup with a serving thread, dispatch happens on the test's
 * thread: a request is sent, processAvailable() lets the client handle it, and take() collects
 * what the client wrote back. Since take() empties the buffer, each send returns only the bytes of
 * its own exchange.
 */
#include "DisplayPeers.h"

#include <stdexcept>

#include "CS_ClassVersionMap.h"
#include "CS_Version.h"

namespace zvtest {

// The layout grows with the revision: 6 integers below revision 6, 18 at 6, 19 from 7 and 20 from
// 10. The integer added at 7 sits third, ahead of the thresholds, so the order of these checks is
// part of the format.
DisplayWire DisplayInit::wire(int16_t revision) const {
    DisplayWire w;
    w.i(sessionId).i(0);
    if (revision >= 7) w.i(0);
    w.i(static_cast<int32_t>(lagThreshold))
        .i(static_cast<int32_t>(byteRateTolerance))
        .i(static_cast<int32_t>(requestRateTolerance))
        .i(static_cast<int32_t>(reportsPerWindow));
    if (revision >= 6) {
        static const int32_t kDefaults[12] = {20, 100, 1000, 15000, 5000, 50, 50, 256, 512, 1024, 10, 50};
        // A throttle list is used only if it has exactly 12 entries; with any other size all
        // twelve defaults go out, never a mixture.
        for (int k = 0; k < 12; ++k)
            w.i(throttle.size() == 12 ? throttle[static_cast<size_t>(k)] : kDefaults[k]);
    }
    if (revision >= 10) w.i(keyboardMode);
    return w;
}

DisplayPeers::DisplayPeers(int16_t serverRevision, bool recordingTables)
    : m_revision(serverRevision), m_env(recordingTables), m_scope(1, 10), m_serverClass(serverRevision) {
    m_scope.server().registerClass(CS_Component::kClassName, &m_componentClass);
    m_scope.server().registerClass(CS_ClassFactory::kClassName, &m_factoryClass);
    m_scope.server().registerClass(DisplayClient::kClassName, &m_clientClass);
    m_scope.server().registerClass(DisplayClient::kServerClassName, &m_serverClass);

    // Each root is told the versions of the opposite side. The server class was built with
    // serverRevision, so this is how the client root gets the revision under test.
    CS_ClassVersionMap hostVersions;
    hostVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
    hostVersions.set(DisplayClient::kServerClassName, m_serverClass.getVersion());
    m_clientRoot = new ClientRootComponent();
    m_clientRoot->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::ClientRoot", nullptr, nullptr);
    m_clientRoot->initialize();
    m_clientRoot->setClassVersions(hostVersions, 1);

    CS_ClassVersionMap clientVersions;
    clientVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
    clientVersions.set(DisplayClient::kClassName, m_clientClass.getVersion());
    m_hostRoot = new ClientRootComponent();
    m_hostRoot->onCreate(CS_RCPtr<CS_Component*>(), 0, L"Test::HostRoot", nullptr, nullptr);
    m_hostRoot->initialize();
    m_hostRoot->setClassVersions(clientVersions, 1);
    m_hostRoot->setIdRange(20, 60);

    m_pair.reset(new MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(m_clientRoot),
                                       CS_RCPtr<CS_ComponentNode*>(m_hostRoot)));
    m_clientRoot->setChannel(m_pair->clientChannel());
    m_hostRoot->setChannel(m_pair->hostChannel());

    // The host makes the display component, as a session's host does.
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(
        m_hostRoot->getClassFactory(DisplayClient::kServerClassName, DisplayClient::kClassName, true).get()));
    if (!factory) throw std::runtime_error("no host factory");
    m_factoryId = factory->getId();
    CS_RCPtr<CS_Component*> half = factory->newInstance(0);
    m_server = dynamic_cast<TestDisplayServer*>(half.get());
    // Nothing runs in the background here, so the client has no factory or display half until it
    // has dispatched the host's creation requests. The lookups below depend on this call.
    m_pair->client().processAvailable();
    CS_RCPtr<CS_Component*> clientFactory = m_clientRoot->getChildComponent(m_factoryId);
    if (!clientFactory || !m_server) throw std::runtime_error("no client factory");
    m_client = dynamic_cast<DisplayClient*>(clientFactory->getChildComponent(m_server->getId()).get());
    if (!m_client) throw std::runtime_error("no display component");
    // Throws away what the client wrote while being created, so the first send() does not return
    // it.
    m_pair->toHost().take();
}

DisplayPeers::~DisplayPeers() {
    m_pair->stopServing();
    // The references to both halves are dropped before the roots are released, and the channels
    // are detached before the pair goes.
    m_client = nullptr;
    m_server = nullptr;
    m_clientRoot->release(CS_Component::kReleaseLocal, 5);
    m_hostRoot->release(CS_Component::kReleaseLocal, 5);
    m_clientRoot->setChannel(CS_RCPtr<CS_Channel*>());
    m_hostRoot->setChannel(CS_RCPtr<CS_Channel*>());
    m_pair.reset();
}

std::vector<uint8_t> DisplayPeers::send(CS_RequestId id, const std::vector<uint8_t>& args) {
    DisplayWire wire;
    wire.bytes(args);
    m_server->send(id, wire);
    m_pair->client().processAvailable();
    return m_pair->toHost().take();
}

// Makes a further pair through the factory that made the first, reached as the parent of m_server,
// so the client half is found under the same m_factoryId. Bytes the client wrote during creation
// are discarded. Either returned pointer is empty if its half is not of the expected type.
std::pair<CS_RCPtr<DisplayClient*>, CS_RCPtr<TestDisplayServer*>> DisplayPeers::addComponent() {
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(m_server->getParentComponent().get()));
    CS_RCPtr<CS_Component*> half = factory->newInstance(0);
    CS_RCPtr<TestDisplayServer*> server(dynamic_cast<TestDisplayServer*>(half.get()));
    m_pair->client().processAvailable();
    CS_RCPtr<CS_Component*> clientFactory = m_clientRoot->getChildComponent(m_factoryId);
    CS_RCPtr<DisplayClient*> client(
        dynamic_cast<DisplayClient*>(clientFactory->getChildComponent(half->getId()).get()));
    m_pair->toHost().take();
    return {client, server};
}

// Does for a given server half what send() does for the first one, which makes it the way to
// address pairs from addComponent().
std::vector<uint8_t> DisplayPeers::sendFrom(TestDisplayServer& server, CS_RequestId id,
                                            const DisplayWire& args) {
    server.send(id, args);
    m_pair->client().processAvailable();
    return m_pair->toHost().take();
}

// The arguments are laid out for the revision the server class was built with, so both sides agree
// on the field count.
std::vector<uint8_t> DisplayPeers::initialise(const DisplayInit& init) {
    return send(-11, init.wire(m_revision));
}

// The path has two steps, factory then component: with factory 20, component 21 and id 5 the
// integers are -64, 2, 20, 21, 5. It names the first component, so it does not fit replies from
// pairs made by addComponent().
std::vector<uint8_t> DisplayPeers::header(CS_RequestId id) const {
    return DisplayWire().i(-64).i(2).i(m_factoryId).i(m_client->getId()).i(id).encode();
}

}  // namespace zvtest
