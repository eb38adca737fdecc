#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CS_Component.h"
#include "CS_RCPtr.h"

class CS_InRequest;

namespace zvtest {

// A component of either side of a real connection whose requests a test
// scripts: one handler per request id, given the incoming request (the
// handler may reply through CS_OutRequest(request)). Ids without a handler go
// to the framework's own handling. Every request that reaches it is counted,
// so a test can wait for the ones it expects.
//
//   auto echo = ScriptedComponent::attach(hostConnection, 0x10000001);
//   echo->onRequest(7, [](CS_InRequest& in) { ...; CS_OutRequest reply(in); ... });
class ScriptedComponent : public CS_Component {
public:
    typedef std::function<void(CS_InRequest&)> Handler;

    explicit ScriptedComponent(const wchar_t* name = L"Test::Scripted");

    // Made, named and initialised as the child id of parent (both halves of a
    // pair use the same id).
    static CS_RCPtr<ScriptedComponent*> attach(const CS_RCPtr<CS_Component*>& parent, int32_t id,
                                               const wchar_t* name = L"Test::Scripted");

    void onRequest(CS_RequestId id, Handler handler);
    std::vector<CS_RequestId> receivedIds() const;
    // Waits until count requests have arrived; false when timeoutMs passed first.
    bool waitForRequests(size_t count, uint32_t timeoutMs) const;

    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

private:
    const std::wstring m_name;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::map<CS_RequestId, Handler> m_handlers;
    std::vector<CS_RequestId> m_received;
};

}  // namespace zvtest
