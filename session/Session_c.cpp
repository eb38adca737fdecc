#include "Session_c.h"

#include "CS_OutRequest.h"
#include "VeltraneException.h"

Session_c::Session_c() = default;

Session_c::~Session_c() = default;

bool Session_c::init(SessionParameters* parameters, const wchar_t*, uint8_t, uint8_t) {
    m_parameters = parameters;
    try {
        CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kConnectRequest);
        request.flush();
        request.end();
    } catch (const veltrane::Exception&) {
        return false;
    }
    return true;
}

int Session_c::waitForChannelProcessors(uint32_t) { return 0; }
