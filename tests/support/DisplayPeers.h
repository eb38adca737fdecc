#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "CS_ClassFactory.h"
#include "CS_ComponentClass.h"
#include "CS_RCPtr.h"
#include "DisplayClient.h"
#include "DisplayClientInstantiator.h"
#include "DisplayTestEnvironment.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestDisplayServer.h"
#include "TestHostTree.h"

namespace zvtest {

// The values of request -11 a test sends.
struct DisplayInit {
    int32_t sessionId = 5;
    uint32_t lagThreshold = 100;
    uint32_t byteRateTolerance = 1000;
    uint32_t requestRateTolerance = 10;
    uint32_t reportsPerWindow = 1;
    std::vector<int32_t> throttle;  // twelve values in wire order; empty: the defaults
    int32_t keyboardMode = -1;

    // The arguments of -11 for a host of the revision.
    DisplayWire wire(int16_t revision) const;
};

// A display component made by the host's class factory over an in-memory
// channel pair, with the host's half of the given "Veltrane::TQP::DisplayServer"
// revision, in a display test environment. Requests run on the test's thread.
class DisplayPeers {
public:
    explicit DisplayPeers(int16_t serverRevision = 11, bool recordingTables = true);
    ~DisplayPeers();
    DisplayPeers(const DisplayPeers&) = delete;
    DisplayPeers& operator=(const DisplayPeers&) = delete;

    FrameworkTestScope& scope() { return m_scope; }
    DisplayTestEnvironment& env() { return m_env; }
    MemoryChannelPair& pair() { return *m_pair; }
    CS_RCPtr<DisplayClient*> client() const { return m_client; }
    CS_RCPtr<TestDisplayServer*> server() const { return m_server; }
    std::vector<std::string> calls() const { return m_env.journal()->lines(); }
    void clearCalls() { m_env.journal()->clear(); }

    // The host sends the request; the client dispatches it; answers what the
    // client sent back, header included.
    std::vector<uint8_t> send(CS_RequestId id, const std::vector<uint8_t>& args);
    std::vector<uint8_t> send(CS_RequestId id, const DisplayWire& args) { return send(id, args.encode()); }
    // Request -11.
    std::vector<uint8_t> initialise(const DisplayInit& init = DisplayInit());
    // The header the client writes for a request of that id to the host's half.
    std::vector<uint8_t> header(CS_RequestId id) const;
    int failures() const { return m_pair->client().failureCount(); }
    // A further display component made by the same host factory.
    std::pair<CS_RCPtr<DisplayClient*>, CS_RCPtr<TestDisplayServer*>> addComponent();
    // The request from the given host half; answers what the client sent back.
    std::vector<uint8_t> sendFrom(TestDisplayServer& server, CS_RequestId id, const DisplayWire& args);
    int16_t revision() const { return m_revision; }

private:
    int16_t m_revision;
    DisplayTestEnvironment m_env;
    FrameworkTestScope m_scope;
    CS_ComponentClass m_componentClass;
    CS_ClassFactoryClass m_factoryClass;
    DisplayClientInstantiator m_clientClass;
    TestDisplayServerClass m_serverClass;
    CS_RCPtr<ClientRootComponent*> m_clientRoot;
    CS_RCPtr<ClientRootComponent*> m_hostRoot;
    std::unique_ptr<MemoryChannelPair> m_pair;
    CS_RCPtr<DisplayClient*> m_client;
    CS_RCPtr<TestDisplayServer*> m_server;
    int32_t m_factoryId = 0;
};

}  // namespace zvtest
