/*
 * Joins two channels crosswise, so that the pipe one side writes is the pipe the other reads. Both
 * constructors make the pipes first and then share bind, which creates the channels, makes them
 * peers and ties them to their roots. The destructor takes this apart in an order that matters:
 * threads stop before the links they use are cut.
 */
#include "MemoryChannelPair.h"

#include "CS_ComponentNode.h"

namespace zvtest {

MemoryChannelPair::MemoryChannelPair()
    : m_toHost(std::make_shared<MemoryPipe>()), m_toClient(std::make_shared<MemoryPipe>()) {
    CS_RCPtr<TestComponent*> clientRoot(new TestComponent(L"Test::ClientRoot"));
    CS_RCPtr<TestComponent*> hostRoot(new TestComponent(L"Test::HostRoot"));
    bind(clientRoot, hostRoot);
}

MemoryChannelPair::MemoryChannelPair(const CS_RCPtr<CS_ComponentNode*>& clientRoot,
                                     const CS_RCPtr<CS_ComponentNode*>& hostRoot)
    : m_toHost(std::make_shared<MemoryPipe>()), m_toClient(std::make_shared<MemoryPipe>()) {
    bind(clientRoot, hostRoot);
}

void MemoryChannelPair::bind(const CS_RCPtr<CS_ComponentNode*>& clientRoot,
                             const CS_RCPtr<CS_ComponentNode*>& hostRoot) {
    m_client = new MemoryChannel(m_toClient, m_toHost);
    m_host = new MemoryChannel(m_toHost, m_toClient);
    m_client->setPeer(m_host.get());
    m_host->setPeer(m_client.get());
    m_client->bind(clientRoot);
    m_host->bind(hostRoot);
    // The cast leaves a null pointer for any other kind of root, and the null checks here and in
    // the destructor rely on that.
    m_clientRoot = dynamic_cast<TestComponent*>(clientRoot.get());
    m_hostRoot = dynamic_cast<TestComponent*>(hostRoot.get());
    if (m_clientRoot) m_clientRoot->setChannel(CS_RCPtr<CS_Channel*>(m_client));
    if (m_hostRoot) m_hostRoot->setChannel(CS_RCPtr<CS_Channel*>(m_host));
}

void MemoryChannelPair::stopServing() {
    m_client->stopServing();
    m_host->stopServing();
}

MemoryChannelPair::~MemoryChannelPair() {
    // Closing the pipes first wakes a serving thread blocked in a read, so the joins below need
    // not wait out the read timeout.
    m_toHost->close();
    m_toClient->close();
    stopServing();
    // Peers are plain pointers, and a channel handed out by clientChannel or hostChannel may
    // outlive this pair, so neither may keep pointing at the other.
    m_client->setPeer(nullptr);
    m_host->setPeer(nullptr);
    // The roots and the channels hold each other: break both links.
    if (m_clientRoot) m_clientRoot->setChannel(CS_RCPtr<CS_Channel*>());
    if (m_hostRoot) m_hostRoot->setChannel(CS_RCPtr<CS_Channel*>());
    m_client->close();
    m_host->close();
}

}  // namespace zvtest
