/*
 * Joins two component trees in one process through a MemoryChannelPair, with the client side
 * served on its own thread. The constructor registers the classes, builds both roots, connects
 * them and only then starts serving; the destructor takes this apart beginning with the thread.
 * create() makes the host half directly and then polls the client tree until its counterpart turns
 * up.
 */
#include "DevicePair.h"

#include "CS_Class.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_Version.h"
#include "LoopbackFixtures.h"

namespace zvtest {

namespace {

// Builds a root without a parent and with id 0. The versions passed in describe the other side's
// classes, not the root's own.
CS_RCPtr<ClientRootComponent*> makeRoot(const wchar_t* name, const CS_ClassVersionMap& peerVersions) {
    CS_RCPtr<ClientRootComponent*> root(new ClientRootComponent());
    root->onCreate(CS_RCPtr<CS_Component*>(), 0, name, nullptr, nullptr);
    root->initialize();
    root->setClassVersions(peerVersions, 1);
    return root;
}

}  // namespace

// The class objects and both name strings are kept by pointer or reference to the caller's data,
// so they must outlive the pair.
DevicePair::DevicePair(FrameworkTestScope& scope, const wchar_t* clientClassName, CS_Class* clientClass,
                       const wchar_t* hostClassName, CS_Class* hostClass)
    : m_clientClassName(clientClassName), m_hostClassName(hostClassName) {
    scope.server().registerClass(CS_Component::kClassName, &m_componentClass);
    scope.server().registerClass(CS_ClassFactory::kClassName, &m_factoryClass);
    scope.server().registerClass(clientClassName, clientClass);
    scope.server().registerClass(hostClassName, hostClass);

    // The maps are crosswise: the client root learns the host class's version, and the host root
    // below learns the client class's.
    CS_ClassVersionMap hostVersions;
    hostVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
    hostVersions.set(hostClassName, hostClass->getVersion());
    m_client = makeRoot(L"Test::ClientRoot", hostVersions);
    CS_ClassVersionMap clientVersions;
    clientVersions.set(CS_Component::kClassName, CS_Version(4, 0, 4, 0));
    clientVersions.set(clientClassName, clientClass->getVersion());
    m_host = makeRoot(L"Test::HostRoot", clientVersions);
    // Ids made by the host start at 0x30000001, which keeps them apart from low ids numbered by
    // the client.
    m_host->setIdRange(kHostMinimumId, 0x3FFFFFFF);

    m_pair.reset(
        new MemoryChannelPair(CS_RCPtr<CS_ComponentNode*>(m_client), CS_RCPtr<CS_ComponentNode*>(m_host)));
    m_client->setChannel(m_pair->clientChannel());
    m_host->setChannel(m_pair->hostChannel());
    // Serving starts last, because the thread may dispatch at once and needs both roots to have
    // their channels.
    m_pair->serveClient();
}

DevicePair::~DevicePair() {
    // The serving thread must stop before the roots it dispatches into are released. The roots
    // then let go of their channels before the pair that made them is destroyed.
    m_pair->stopServing();
    m_client->release(CS_Component::kReleaseLocal, 5);
    m_host->release(CS_Component::kReleaseLocal, 5);
    m_client->setChannel(CS_RCPtr<CS_Channel*>());
    m_host->setChannel(CS_RCPtr<CS_Channel*>());
    m_pair.reset();
}

CS_RCPtr<CS_Component*> DevicePair::create(CS_RCPtr<CS_Component*>& clientHalf) {
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(
        m_host->getClassFactory(m_hostClassName, m_clientClassName, true).get()));
    if (!factory) return CS_RCPtr<CS_Component*>();
    CS_RCPtr<CS_Component*> hostHalf = factory->newInstance(0);
    if (!hostHalf) return hostHalf;
    const int32_t factoryId = factory->getId();
    const int32_t id = hostHalf->getId();
    // The client half appears on the serving thread, so it is looked up repeatedly under the ids
    // the host assigned. A lookup that throws is simply tried again, and clientHalf stays as
    // passed in if time runs out.
    eventually([&] {
        try {
            CS_RCPtr<CS_Component*> clientFactory = m_client->getChildComponent(factoryId);
            if (clientFactory) clientHalf = clientFactory->getChildComponent(id);
        } catch (...) {
        }
        return static_cast<bool>(clientHalf);
    });
    return hostHalf;
}

}  // namespace zvtest
