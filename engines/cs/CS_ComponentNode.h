#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "CS_RequestId.h"
#include "Logger.h"
#include "SyncRequest.h"

class CS_Channel;
class CS_InRequest;
class CS_ProgramMonitor;
class CS_Version;

// What channels, request objects, class objects and synchronous requests need
// of a component: its place in the component tree, the channel it sends on, its
// program monitor and its request handler. The component base implements it;
// like every component, a node is reference counted and its own logger.
class CS_ComponentNode : public veltrane::Logger {
public:
    ~CS_ComponentNode() override;

    // The component's id: its key in the parent's children and its step in every
    // component path. 0 for a component without parent.
    virtual int32_t getId() = 0;
    // Empty for a root and after the component left its parent.
    virtual CS_RCPtr<CS_ComponentNode*> getParent() = 0;
    // The child under the id; CS_Exception 11068 when there is none.
    virtual CS_RCPtr<CS_ComponentNode*> getChild(int32_t id) = 0;
    // The channel this component's requests travel on: the nearest ancestor that
    // owns one answers. Empty while the component is suspended or releasing.
    virtual CS_RCPtr<CS_Channel*> getChannel(bool create) = 0;
    // The component's own monitor, else its parent's, else the process-wide one.
    virtual CS_RCPtr<CS_ProgramMonitor*> getProgramMonitor() = 0;
    // How a request of this component is dispatched by the receiving side; 3 for a reply.
    virtual int32_t getDispatchMode(CS_RequestId requestId) = 0;
    // Handles an incoming request that names this component.
    virtual void processRequest(CS_InRequest& request) = 0;
    // The class identifier of this half.
    virtual const wchar_t* getLocalClassName() = 0;
    // The manager of this component's pending synchronous requests, made on first use.
    virtual veltrane::SyncRequest::Manager* getSyncRequestManager() = 0;
    // The peer's version of a class, from the first class-version map up the
    // parent chain: false when that map lacks the class.
    virtual bool getClassVersion(const wchar_t* classIdentifier, CS_Version& version) = 0;
};
