#include "CS_Request.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"

CS_Request::CS_Request() = default;

CS_Request::~CS_Request() = default;
