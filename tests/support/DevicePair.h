#pragma once

#include <cstdint>
#include <memory>

#include "CS_ClassFactory.h"
#include "CS_ComponentClass.h"
#include "CS_RCPtr.h"
#include "FrameworkTestScope.h"
#include "MemoryChannelPair.h"
#include "TestHostTree.h"

class CS_Class;
class CS_Component;

namespace zvtest {

// A client tree and a host tree joined by an in-memory channel pair, the
// client dispatching on a thread of its own as a connection's reader does.
// The host makes a device component pair through its class factory, and the
// client's factory makes the client half from the registered class object.
// Each root knows the other side's versions of the two classes.
class DevicePair {
public:
    static constexpr int32_t kHostMinimumId = 0x30000001;

    // Registers the four class objects (not owned) with the scope's server.
    DevicePair(FrameworkTestScope& scope, const wchar_t* clientClassName, CS_Class* clientClass,
               const wchar_t* hostClassName, CS_Class* hostClass);
    // Releases the halves made and both roots.
    ~DevicePair();
    DevicePair(const DevicePair&) = delete;
    DevicePair& operator=(const DevicePair&) = delete;

    // The host's half of a new pair; clientHalf is the client's (empty when
    // the client made none within ten seconds).
    CS_RCPtr<CS_Component*> create(CS_RCPtr<CS_Component*>& clientHalf);

    MemoryChannelPair& channels() { return *m_pair; }
    CS_Component* clientRoot() { return m_client.get(); }

private:
    const wchar_t* m_clientClassName;
    const wchar_t* m_hostClassName;
    CS_ComponentClass m_componentClass;
    CS_ClassFactoryClass m_factoryClass;
    CS_RCPtr<ClientRootComponent*> m_client;
    CS_RCPtr<ClientRootComponent*> m_host;
    std::unique_ptr<MemoryChannelPair> m_pair;
};

}  // namespace zvtest
