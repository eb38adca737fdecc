#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CS_ClassVersionMap.h"
#include "CS_ComponentNode.h"
#include "CS_RCPtr.h"

namespace zvtest {

// A minimal component for framework tests, on either side of a channel pair: a
// node of a component tree with handlers by request id. A root owns its channel;
// the others reach it through their parents. Children are held by their parent;
// a child's link to its parent does not keep the parent alive.
class TestComponent : public CS_ComponentNode {
public:
    typedef std::function<void(CS_InRequest&)> Handler;

    explicit TestComponent(const wchar_t* localClassName = L"Test::Component");
    ~TestComponent() override;

    // --- the tree -------------------------------------------------------------
    // Makes a child under the id (replacing one there).
    CS_RCPtr<TestComponent*> addChild(int32_t id, const wchar_t* localClassName = L"Test::Component");
    // The child leaves the tree.
    void removeChild(int32_t id);
    void setChannel(const CS_RCPtr<CS_Channel*>& channel);
    // A suspended component (and everything below it) has no channel.
    void setSuspended(bool suspended);
    // The peer's class versions, answered for this component and those below it.
    void setClassVersions(const CS_ClassVersionMap& versions);

    // --- requests -------------------------------------------------------------
    // The handler of one request id. The request is ended after the handler
    // returns when the handler did not end it.
    void onRequest(CS_RequestId id, Handler handler);
    // For ids without a handler of their own; without one such ids fail (11113).
    void setDefaultHandler(Handler handler);
    // Ids of the requests that reached this component, in order.
    std::vector<CS_RequestId> receivedIds() const;

    // --- CS_ComponentNode -----------------------------------------------------
    int32_t getId() override { return m_id; }
    CS_RCPtr<CS_ComponentNode*> getParent() override;
    CS_RCPtr<CS_ComponentNode*> getChild(int32_t id) override;
    CS_RCPtr<CS_Channel*> getChannel(bool create) override;
    CS_RCPtr<CS_ProgramMonitor*> getProgramMonitor() override;
    int32_t getDispatchMode(CS_RequestId requestId) override;
    void processRequest(CS_InRequest& request) override;
    const wchar_t* getLocalClassName() override { return m_name.c_str(); }
    veltrane::SyncRequest::Manager* getSyncRequestManager() override;
    bool getClassVersion(const wchar_t* classIdentifier, CS_Version& version) override;

private:
    void setParent(TestComponent* parent, int32_t id);

    const std::wstring m_name;
    int32_t m_id = 0;
    mutable std::recursive_mutex m_mutex;
    TestComponent* m_parent = nullptr;
    std::map<int32_t, CS_RCPtr<TestComponent*>> m_children;
    CS_RCPtr<CS_Channel*> m_channel;
    bool m_suspended = false;
    std::unique_ptr<CS_ClassVersionMap> m_versions;
    std::map<CS_RequestId, Handler> m_handlers;
    Handler m_defaultHandler;
    std::vector<CS_RequestId> m_received;
    std::unique_ptr<veltrane::SyncRequest::Manager> m_syncRequests;
};

}  // namespace zvtest
