/*
 * Runs a real client connection against a TestHost on loopback and creates component pairs across
 * it. connect() must have returned true before create() is called, because create() works through
 * the host session stored there. The client builds its half on its own time, so create() polls for
 * it.
 */
#include "DeviceLoopback.h"

#include "CS_ClassFactory.h"
#include "CS_Component.h"
#include "LoopbackFixtures.h"
#include "ProtocolNegotiator.h"
#include "TQPClientNegotiator.h"

namespace zvtest {

DeviceLoopback::DeviceLoopback() { m_host.setHello(HostHello::negotiate(0x2000)); }

DeviceLoopback::~DeviceLoopback() {
    // A failed connect() leaves m_client set, so it is destroyed here as well; m_session may then
    // still be null.
    if (m_client) {
        CS_Connection::destroy(m_client, true);
        if (m_session) m_session->waitClosed(kWaitMs);
    }
}

bool DeviceLoopback::connect() {
    m_client = CS_Connection::create();
    CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(new veltrane::TQPClientNegotiator(0x3A01, nullptr));
    try {
        m_client->connect(TestHost::kHostName, m_host.port(), negotiator);
    } catch (...) {
        return false;
    }
    m_session = m_host.waitForSession(kWaitMs);
    // A successful client connect() covers one side only, so the host session must also be ready
    // and started.
    if (!m_session || !m_session->waitReady(kWaitMs) || !m_session->started()) return false;
    // The host numbers its components apart from the client's.
    m_session->connection()->setIdRange(0x30000001u, 0x3FFFFFFFu);
    return true;
}

CS_RCPtr<CS_Component*> DeviceLoopback::create(const wchar_t* hostClassName, const wchar_t* clientClassName,
                                               CS_RCPtr<CS_Component*>& clientHalf) {
    CS_RCPtr<CS_Connection*> hostConnection = m_session->connection();
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(
        hostConnection->getClassFactory(hostClassName, clientClassName, true).get()));
    if (!factory) return CS_RCPtr<CS_Component*>();
    CS_RCPtr<CS_Component*> hostHalf = factory->newInstance(0);
    if (!hostHalf) return hostHalf;
    const int32_t factoryId = factory->getId();
    const int32_t id = hostHalf->getId();
    // Both halves carry the same factory and component ids, which is how the client's is found. An
    // exception during lookup counts as not there yet, and the polling goes on.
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
