#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "CS_SessionComponent.h"
#include "CriticalSection.h"
#include "UTL_String.h"

class CS_ChannelProcessorSDL;
class CS_InRequest;
class ClientSideCachedPassword;
struct SessionParameters;

// The client's session component (class "Veltrane::TQP::Client"): sends the
// connect request, answers the host's session requests and keeps the session's
// display mode, bounds and switches for the display code, which reads them by
// session number through the accessors of ClientSessionMap.h.
class Session_c : public CS_SessionComponent {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::Client";
    static constexpr const wchar_t* kRemoteClassName = L"Veltrane::TQP::Server";
    enum : CS_RequestId {
        kCloseCode = 2,
        kConnectRequest = 4,
        kSessionStart = 5,
        kStoreCredential = 6,
        kGetCredential = 7,
        kClientInfo = 8,
        kClientPrinters = 9,
        kDeleteCredential = 10,
        kSendClientLogs = 12,
        kConfigureLogging = 13,
        kGetBrandToken = 29,
    };
    enum : uint64_t {
        kStatusDropped = 0x01,
        kStatusMessageShown = 0x02,
        kStatusCloseCode = 0x04,
        kStatusCode127 = 0x20,
    };
    static constexpr size_t kLayoutChars = 260;
    // Largest credential blob taken from the host.
    static constexpr int32_t kMaxCredentialBytes = 1 << 20;
    // Longest host key modulus taken from the host.
    static constexpr int32_t kMaxModulusBytes = 1024;

    Session_c();
    ~Session_c() override;

    // Sends the connect request; false when it could not be sent.
    virtual bool init(SessionParameters* parameters, const wchar_t* host, uint8_t compression,
                      uint8_t reconnecting);
    // 0 when every channel processor has closed (or there is none), 258 on timeout.
    virtual int waitForChannelProcessors(uint32_t timeoutMs);
    uint64_t getStatus() const { return m_status.load(); }
    void setStatus(uint64_t status) { m_status.store(status); }
    UTL_String getHostName() const { return m_host; }
    SessionParameters* getParameters() const { return m_parameters; }

    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

    // --- display state (written by the display options, read by the accessors) ---
    struct Rect {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
    };
    uint8_t backingStoreFlag = 1;
    uint8_t mcFlag = 1;
    uint8_t scalingAllowed = 1;
    Rect displayBounds;
    Rect usableBounds{32000, 32000, 0, 0};
    uint8_t multiMonitor = 0;
    int32_t displayCount = 1;
    uint8_t reconnecting = 0;
    int32_t md5Upper = -1;
    int32_t md5Lower = 0;
    std::atomic<int32_t> keyboardMode{1};
    int32_t dcptSize = 10;
    uint8_t seamless = 1;
    uint8_t windowless = 0;
    uint8_t plugin = 0;
    uint8_t desktop = 0;
    std::wstring layoutText;
    int32_t geometry[4] = {0, 0, 1, 1};
    // Only a window this component asked for; a foreign "-WinHandle" number
    // is kept apart and never used as a window.
    void* window = nullptr;
    int64_t foreignWindow = 0;
    int32_t imeMode = -1;
    uint8_t metal = 0;

    ClientSideCachedPassword* getCredentialStore() const { return m_store.get(); }
    // Sets the IME mode from the layout text and may change the text.
    void setKeyboardLayoutInfo(int32_t keyboardValue);

private:
    void onCloseCode(CS_InRequest& request, int revision);
    void onSessionStart(CS_InRequest& request, int revision);
    void onStoreCredential(CS_InRequest& request);
    void onGetCredential(CS_InRequest& request);
    void onDeleteCredential(CS_InRequest& request);
    void onClientInfo(CS_InRequest& request, int revision);
    void onClientPrinters(CS_InRequest& request);
    void onSendClientLogs(CS_InRequest& request);
    void transferClientLogs(CS_InRequest& request);
    void onConfigureLogging(CS_InRequest& request);
    void recordSituation(uint32_t flags, uint32_t module, int situation, uint32_t detail);

    std::atomic<uint64_t> m_status{kStatusDropped};
    SessionParameters* m_parameters = nullptr;
    UTL_String m_host;
    std::unique_ptr<ClientSideCachedPassword> m_store;
    CriticalSection m_processorLock;
    std::map<unsigned long, std::unique_ptr<CS_ChannelProcessorSDL>> m_processors;
};
