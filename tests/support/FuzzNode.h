#pragma once

#include <cstdint>
#include <map>

#include "CS_ComponentNode.h"
#include "CS_RCPtr.h"

class CS_InRequest;

namespace zvtest {

// A small component tree for the fuzz targets: grow(2) gives the root children
// 1..3, each with children 1..3. Every node answers a request with the handler
// its root was made with.
class FuzzNode : public CS_ComponentNode {
public:
    typedef void (*Handler)(CS_InRequest& request);
    // Ends the request and reads nothing.
    static void endRequest(CS_InRequest& request);

    FuzzNode(int32_t id, FuzzNode* parent, Handler handler = &FuzzNode::endRequest);
    void grow(int depth);
    // Breaks the tree apart, so that nothing keeps a child alive past its parent.
    void drop();

    int32_t getId() override { return m_id; }
    CS_RCPtr<CS_ComponentNode*> getParent() override;
    CS_RCPtr<CS_ComponentNode*> getChild(int32_t id) override;
    CS_RCPtr<CS_Channel*> getChannel(bool) override;
    CS_RCPtr<CS_ProgramMonitor*> getProgramMonitor() override;
    int32_t getDispatchMode(CS_RequestId id) override;
    void processRequest(CS_InRequest& request) override { m_handler(request); }
    const wchar_t* getLocalClassName() override { return L"Fuzz::Node"; }
    veltrane::SyncRequest::Manager* getSyncRequestManager() override { return nullptr; }
    bool getClassVersion(const wchar_t*, CS_Version&) override { return false; }

private:
    int32_t m_id;
    FuzzNode* m_parent;
    Handler m_handler;
    std::map<int32_t, CS_RCPtr<FuzzNode*>> m_children;
};

}  // namespace zvtest
