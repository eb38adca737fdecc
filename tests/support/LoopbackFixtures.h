#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "CS_RCPtr.h"
#include "ScriptedComponent.h"

namespace zvtest {

// The echo request of the loopback tests: an int count and that many bytes,
// answered with the same.
void answerEchoRequest(const CS_RCPtr<ScriptedComponent*>& component, CS_RequestId id);
// Sends bytes as an echo request from component and answers what came back.
std::vector<uint8_t> sendEchoRequest(const CS_RCPtr<ScriptedComponent*>& component, CS_RequestId id,
                                     const std::vector<uint8_t>& bytes, uint32_t waitMs);

// Waits up to ten seconds, in 5 ms steps, for condition to hold.
template <class F>
bool eventually(F condition) {
    for (int i = 0; i < 2000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// A wide text as ASCII, '?' for anything beyond it.
std::string narrow(const std::wstring& text);

}  // namespace zvtest
