#pragma once

#include <cstdint>
#include <memory>

#include "CS_Connection.h"
#include "CS_RCPtr.h"
#include "TestHost.h"

class CS_Component;

namespace zvtest {

// A client connected over loopback to the test host (plain TCP), for device
// components end to end: the host makes its half of a pair through the class
// factory of its connection, the client's factory makes the client half from
// the class registered with the component server. Needs a ConnectionTestScope.
class DeviceLoopback {
public:
    static constexpr uint32_t kWaitMs = 10000;

    DeviceLoopback();
    // Closes the client's connection and waits for the host to see it.
    ~DeviceLoopback();
    DeviceLoopback(const DeviceLoopback&) = delete;
    DeviceLoopback& operator=(const DeviceLoopback&) = delete;

    // False when the connection did not start on both sides.
    bool connect();
    // The host's half of a new pair; clientHalf is the client's, empty when
    // none appeared in time.
    CS_RCPtr<CS_Component*> create(const wchar_t* hostClassName, const wchar_t* clientClassName,
                                   CS_RCPtr<CS_Component*>& clientHalf);

    CS_RCPtr<CS_Connection*> client() const { return m_client; }
    std::shared_ptr<HostSession> session() const { return m_session; }

private:
    TestHost m_host;
    CS_RCPtr<CS_Connection*> m_client;
    std::shared_ptr<HostSession> m_session;
};

}  // namespace zvtest
