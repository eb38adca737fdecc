#include "TestDisplayServerHost.h"

#include <map>
#include <mutex>

#include "CS_ClassFactory.h"
#include "CS_ComponentServer.h"
#include "LoopbackFixtures.h"
#include "TQPClientNegotiator.h"

namespace zvtest {

namespace {

constexpr uint32_t kOffer = 0x3A01;  // compression, packet framing, TLS and plain TCP offered
constexpr uint32_t kWaitMs = 10000;

// Class objects live as long as the process: a component hands itself to its
// class object when its last reference goes, on whichever thread drops it.
DisplayClientInstantiator& clientClass() {
    static DisplayClientInstantiator* made = new DisplayClientInstantiator();
    return *made;
}

TestDisplayServerClass& serverClass(int16_t revision) {
    static std::mutex mutex;
    static std::map<int16_t, TestDisplayServerClass*>* made =
        new std::map<int16_t, TestDisplayServerClass*>();
    std::lock_guard<std::mutex> guard(mutex);
    TestDisplayServerClass*& slot = (*made)[revision];
    if (slot == nullptr) slot = new TestDisplayServerClass(revision);
    return *slot;
}

}  // namespace

TestDisplayServerHost::TestDisplayServerHost(int16_t serverRevision) : m_scope(0.01) {
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    if (server == nullptr) return;
    // Known before the connection starts, so that its version exchange carries them.
    server->registerClass(DisplayClient::kClassName, &clientClass());
    server->registerClass(DisplayClient::kServerClassName, &serverClass(serverRevision));
    m_host.setHello(HostHello::negotiate(0x2000));
    m_connection = CS_Connection::create();
    CS_RCPtr<veltrane::ProtocolNegotiator*> negotiator(new veltrane::TQPClientNegotiator(kOffer, nullptr));
    m_connection->connect(TestHost::kHostName, m_host.port(), negotiator);
    m_session = m_host.waitForSession(kWaitMs);
    if (!m_session || !m_session->waitReady(kWaitMs)) return;
    CS_RCPtr<CS_Connection*> hostConnection = m_session->connection();
    // A real host numbers its components outside the client's range.
    hostConnection->setIdRange(0x20000001u, 0x30000000u);
    CS_RCPtr<CS_ClassFactory*> factory(dynamic_cast<CS_ClassFactory*>(
        hostConnection->getClassFactory(DisplayClient::kServerClassName, DisplayClient::kClassName, true)
            .get()));
    if (!factory) return;
    CS_RCPtr<CS_Component*> half = factory->newInstance(0);
    m_server = dynamic_cast<TestDisplayServer*>(half.get());
    if (!m_server) return;
    const int32_t factoryId = factory->getId();
    const int32_t componentId = half->getId();
    // The client's half appears once the client's reader thread has made it.
    eventually([&] {
        CS_RCPtr<CS_Component*> clientFactory;
        try {
            clientFactory = m_connection->getChildComponent(factoryId);
        } catch (...) {
            return false;
        }
        if (!clientFactory) return false;
        try {
            m_client = dynamic_cast<DisplayClient*>(clientFactory->getChildComponent(componentId).get());
        } catch (...) {
            return false;
        }
        return static_cast<bool>(m_client);
    });
}

TestDisplayServerHost::~TestDisplayServerHost() {
    m_client = nullptr;
    m_server = nullptr;
    if (m_connection) CS_Connection::destroy(m_connection, true);
    m_connection = nullptr;
    if (m_session) m_session->close();
    m_session = nullptr;
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
        CS_Class* removed = nullptr;
        server->unregisterClass(DisplayClient::kServerClassName, removed);
        server->unregisterClass(DisplayClient::kClassName, removed);
    }
}

}  // namespace zvtest
