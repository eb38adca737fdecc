#pragma once

#include "FrameworkTestScope.h"
#include "VeltraneException.h"

namespace zvtest {

// Runs body and answers the framework's last error when it threw, 0 when it did not.
template <class F>
int failureId(F body) {
    FrameworkTestScope::clearLastError();
    try {
        body();
    } catch (const veltrane::Exception&) {
        return FrameworkTestScope::lastError();
    }
    return 0;
}

}  // namespace zvtest
