#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_RCPtr.h"

namespace zvtest {

// How the test host's half of connection verification behaves, and what it saw.
struct PingerHostScript {
    // The start exchange's answer (sent from revision 4 on).
    std::atomic<int32_t> interval{1000};
    std::atomic<int32_t> timeout{1000};
    std::atomic<bool> answerPings{true};
    std::atomic<int> startRequests{0};
    std::atomic<int> pings{0};
};

// The host's half "Veltrane::ComponentServer::Pinger_s" of a Pinger_c: answers
// the start request (with the script's interval and time-out from revision 4
// on) and each ping with a ping answer, unless the script says to stay silent.
class TestPinger_s : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::Pinger_s";

    TestPinger_s(std::shared_ptr<PingerHostScript> script, int16_t revision);

    // Request 2 to the client's half: start again.
    void sendStartAgain();

    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

private:
    std::shared_ptr<PingerHostScript> m_script;
    const int16_t m_revision;
};

// The class object of the host's half at version 4.0.revision.0.
class TestPinger_sClass : public CS_Class {
public:
    TestPinger_sClass(std::shared_ptr<PingerHostScript> script, int16_t revision);

    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

private:
    std::shared_ptr<PingerHostScript> m_script;
    const int16_t m_revision;
};

}  // namespace zvtest
