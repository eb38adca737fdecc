#pragma once

#include "CS_RequestId.h"

// A component whose handler keeps its own place in a request (the bridge's
// batch reader does). After a quiet termination the connection channel
// dispatches such a request again over the rest of its arguments; any other
// request that had started reading its arguments is failed instead, because
// running its handler again would read from the middle of the request.
class CS_ResumableRequestHandler {
public:
    virtual ~CS_ResumableRequestHandler();

    // True when the handler of requestId resumes where it stopped.
    virtual bool canResumeRequest(CS_RequestId requestId) = 0;
};
