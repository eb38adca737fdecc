#pragma once

#include <cstdint>
#include <memory>

#include "CS_Connection.h"
#include "CS_RCPtr.h"
#include "ConnectionTestScope.h"
#include "DisplayClient.h"
#include "DisplayClientInstantiator.h"
#include "TestDisplayServer.h"
#include "TestHost.h"

namespace zvtest {

// A client connection to the test host over loopback, with packet framing,
// on which the host makes the display component through its class factory,
// as a host does for a session: the host's half is a TestDisplayServer of
// the chosen "Veltrane::TQP::DisplayServer" revision, the client's half the
// real DisplayClient, whose requests the client connection's reader thread
// dispatches.
class TestDisplayServerHost {
public:
    explicit TestDisplayServerHost(int16_t serverRevision);
    ~TestDisplayServerHost();
    TestDisplayServerHost(const TestDisplayServerHost&) = delete;
    TestDisplayServerHost& operator=(const TestDisplayServerHost&) = delete;

    bool ready() const { return m_server && m_client; }
    ConnectionTestScope& scope() { return m_scope; }
    CS_RCPtr<TestDisplayServer*> server() const { return m_server; }
    CS_RCPtr<DisplayClient*> client() const { return m_client; }

private:
    ConnectionTestScope m_scope;
    TestHost m_host;
    std::shared_ptr<HostSession> m_session;
    CS_RCPtr<CS_Connection*> m_connection;
    CS_RCPtr<TestDisplayServer*> m_server;
    CS_RCPtr<DisplayClient*> m_client;
};

}  // namespace zvtest
