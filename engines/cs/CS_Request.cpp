#include "CS_Request.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"

CS_Request::CS_Request() = default;

CS_Request::CS_Request(const CS_RCPtr<CS_Channel*>& channel)
    : m_channel(channel), m_source(channel ? channel->getRoot() : CS_RCPtr<CS_ComponentNode*>()) {}

CS_Request::CS_Request(const CS_RCPtr<CS_Channel*>& channel, const CS_RCPtr<CS_ComponentNode*>& target,
                       CS_RequestId requestId)
    : m_channel(channel),
      m_source(channel ? channel->getRoot() : CS_RCPtr<CS_ComponentNode*>()),
      m_target(target),
      m_requestId(requestId) {}

CS_Request::CS_Request(CS_RCPtr<CS_Channel*> (*channelOf)(const CS_RCPtr<CS_ComponentNode*>&),
                       const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId)
    : m_channel(channelOf(target)),
      m_source(m_channel ? m_channel->getRoot() : CS_RCPtr<CS_ComponentNode*>()),
      m_target(target),
      m_requestId(requestId) {}

CS_Request::~CS_Request() = default;
