#pragma once

#include "CS_RCPtr.h"
#include "CS_RequestId.h"

class CS_Channel;
class CS_ComponentNode;

// One request on a channel, outgoing or incoming: the channel, the channel's
// root when the request was made (the source), the component the request is
// addressed to or that receives it (the target) and the request id.
class CS_Request {
public:
    CS_Request();
    // Holds the channel and, as the source, the channel's root as of now. The
    // two are made in place: nobody else can see them yet.
    explicit CS_Request(const CS_RCPtr<CS_Channel*>& channel);
    // The same, with the target and the request id.
    CS_Request(const CS_RCPtr<CS_Channel*>& channel, const CS_RCPtr<CS_ComponentNode*>& target,
               CS_RequestId requestId);
    // The same, with the channel that channelOf answers for the target made in place.
    CS_Request(CS_RCPtr<CS_Channel*> (*channelOf)(const CS_RCPtr<CS_ComponentNode*>&),
               const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId);
    virtual ~CS_Request();
    CS_Request(const CS_Request&) = delete;
    CS_Request& operator=(const CS_Request&) = delete;

    virtual void end() = 0;
    virtual bool isEnded() { return m_ended; }
    virtual void setEnded(bool ended) { m_ended = ended; }

    // A request belongs to one thread: these are read in place, and a copy is
    // taken only by a caller that keeps one.
    const CS_RCPtr<CS_Channel*>& getChannel() const { return m_channel; }
    const CS_RCPtr<CS_ComponentNode*>& getSource() const { return m_source; }
    const CS_RCPtr<CS_ComponentNode*>& getTarget() const { return m_target; }
    CS_RequestId getRequestId() const { return m_requestId; }

protected:
    CS_RCPtr<CS_Channel*> m_channel;
    CS_RCPtr<CS_ComponentNode*> m_source;
    CS_RCPtr<CS_ComponentNode*> m_target;
    CS_RequestId m_requestId = -1;
    bool m_ended = false;
};
