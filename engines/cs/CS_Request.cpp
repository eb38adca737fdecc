/*
 * Builds the state each request starts with: the constructors copy the channel handle and take the
 * channel's root at that moment as the source, or an empty handle when there is no channel.
 */
#include "CS_Request.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"

CS_Request::CS_Request() = default;

namespace {

CS_RCPtr<CS_ComponentNode*> rootOf(const CS_RCPtr<CS_Channel*>& channel) {
    return channel ? channel->getRoot() : CS_RCPtr<CS_ComponentNode*>();
}

}  // namespace

CS_Request::CS_Request(const CS_RCPtr<CS_Channel*>& channel)
    : m_channel(channel), m_source(rootOf(channel)) {}

CS_Request::CS_Request(const CS_RCPtr<CS_Channel*>& channel, const CS_RCPtr<CS_ComponentNode*>& target,
                       CS_RequestId requestId)
    : m_channel(channel), m_source(rootOf(channel)), m_target(target), m_requestId(requestId) {}

// The source comes from m_channel, which works because the class declares m_channel before
// m_source and members initialise in declaration order.
CS_Request::CS_Request(CS_RCPtr<CS_Channel*> (*channelOf)(const CS_RCPtr<CS_ComponentNode*>&),
                       const CS_RCPtr<CS_ComponentNode*>& target, CS_RequestId requestId)
    : m_channel(channelOf(target)), m_source(rootOf(m_channel)), m_target(target), m_requestId(requestId) {}

CS_Request::~CS_Request() = default;
