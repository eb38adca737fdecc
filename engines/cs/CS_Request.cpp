#include "CS_Request.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"

CS_Request::CS_Request() = default;

CS_Request::CS_Request(const CS_RCPtr<CS_Channel*>& channel)
    : m_channel(channel), m_source(channel ? channel->getRoot() : CS_RCPtr<CS_ComponentNode*>()) {}

CS_Request::~CS_Request() = default;
