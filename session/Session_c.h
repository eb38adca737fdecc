#pragma once

#include <atomic>
#include <cstdint>

#include "CS_SessionComponent.h"

struct SessionParameters;

// The client's session component (class "Veltrane::TQP::Client"). This is the
// smallest one the session instantiator can drive: init sends the connect
// request without arguments, the status word says "dropped" until the host's
// requests say otherwise, and there are no channel processors to wait for.
class Session_c : public CS_SessionComponent {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::Client";
    static constexpr const wchar_t* kRemoteClassName = L"Veltrane::TQP::Server";
    enum : CS_RequestId { kConnectRequest = 4 };
    enum : uint64_t { kStatusDropped = 0x01, kStatusMessageShown = 0x02, kStatusCloseCode = 0x04 };

    Session_c();
    ~Session_c() override;

    // Sends the connect request; false when it could not be sent.
    virtual bool init(SessionParameters* parameters, const wchar_t* host, uint8_t compression,
                      uint8_t reconnecting);
    // 0 when the channel processors ended, 258 on timeout, else a wait error.
    virtual int waitForChannelProcessors(uint32_t timeoutMs);
    uint64_t getStatus() const { return m_status.load(); }
    void setStatus(uint64_t status) { m_status.store(status); }

private:
    std::atomic<uint64_t> m_status{kStatusDropped};
    SessionParameters* m_parameters = nullptr;
};
