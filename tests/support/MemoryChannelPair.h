#pragma once

#include <memory>

#include "CS_RCPtr.h"
#include "MemoryChannel.h"
#include "MemoryPipe.h"
#include "TestComponent.h"

class CS_ComponentNode;

namespace zvtest {

// A client side and a test-host side in one process: two channels joined by two
// pipes, each bound to its own root component. What the client flushes the host
// reads and the other way round. Without serving threads, a caller waiting for
// a reply lets the other side dispatch first, so a whole exchange runs on the
// test's thread; serveHost (or serveClient) runs that side on its own thread.
//
//   MemoryChannelPair pair;
//   pair.hostRoot()->onRequest(7, [](CS_InRequest& r) { ... });
//   CS_OutRequest out(pair.clientRoot(), 7);   // header written
//   pair.client().writeInt(42);
//   out.flush(); out.end();
//   pair.host().processAvailable();           // the host's handler runs
class MemoryChannelPair {
public:
    // Two TestComponent roots, "Test::ClientRoot" and "Test::HostRoot".
    MemoryChannelPair();
    // Given roots. A TestComponent root gets its channel; any other root must
    // answer getChannel with the channel itself (see client() and host()).
    MemoryChannelPair(const CS_RCPtr<CS_ComponentNode*>& clientRoot,
                      const CS_RCPtr<CS_ComponentNode*>& hostRoot);
    // Stops the serving threads, closes the pipes and unbinds both channels.
    ~MemoryChannelPair();
    MemoryChannelPair(const MemoryChannelPair&) = delete;
    MemoryChannelPair& operator=(const MemoryChannelPair&) = delete;

    MemoryChannel& client() { return *m_client.get(); }
    MemoryChannel& host() { return *m_host.get(); }
    CS_RCPtr<CS_Channel*> clientChannel() const { return CS_RCPtr<CS_Channel*>(m_client); }
    CS_RCPtr<CS_Channel*> hostChannel() const { return CS_RCPtr<CS_Channel*>(m_host); }
    // Empty when the root is not a TestComponent.
    CS_RCPtr<TestComponent*> clientRoot() const { return m_clientRoot; }
    CS_RCPtr<TestComponent*> hostRoot() const { return m_hostRoot; }

    // The bytes on their way, for tests that look at them or script a side byte by byte.
    MemoryPipe& toHost() { return *m_toHost; }
    MemoryPipe& toClient() { return *m_toClient; }

    void serveHost() { host().startServing(); }
    void serveClient() { client().startServing(); }
    void stopServing();

private:
    void bind(const CS_RCPtr<CS_ComponentNode*>& clientRoot, const CS_RCPtr<CS_ComponentNode*>& hostRoot);

    std::shared_ptr<MemoryPipe> m_toHost;
    std::shared_ptr<MemoryPipe> m_toClient;
    CS_RCPtr<MemoryChannel*> m_client;
    CS_RCPtr<MemoryChannel*> m_host;
    CS_RCPtr<TestComponent*> m_clientRoot;
    CS_RCPtr<TestComponent*> m_hostRoot;
};

}  // namespace zvtest
