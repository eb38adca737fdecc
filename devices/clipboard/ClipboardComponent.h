#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CS_Class.h"
#include "CS_SessionComponent.h"
#include "clipboard/IGenericClipboard.h"
#include "clipboard/PlatformClipboard.h"

// The client half of the host's clipboard component: answers the host's
// clipboard requests through the platform clipboard and sends the platform's
// requests to the host.
class ClipboardComponent : public CS_SessionComponent {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::ClipboardClient";
    static constexpr uint32_t kReplyTimeoutMs = 60000;
    static constexpr uint32_t kStopTimeoutMs = 5000;
    static constexpr int32_t kMaxDataLength = 64 << 20;
    static constexpr int32_t kMaxFormats = 1024;

    // The platform clipboard from createClipboardClient.
    ClipboardComponent();
    explicit ClipboardComponent(std::unique_ptr<PlatformClipboard> platform);
    ~ClipboardComponent() override;

    bool releaseLocal(int32_t reason) override;
    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

    // What the platform side calls to reach the host. It lives as long as the
    // component; a separate object keeps its addRef/release apart from the
    // component's own reference count.
    IGenericClipboard* hostClipboard() { return &m_host; }
    PlatformClipboard* platform() { return m_platform.get(); }
    uint32_t transferFlags() const { return m_transferFlags.load(); }
    int32_t startReply() const { return m_startReply.load(); }

    // --- requests to the host ----------------------------------------------
    void sendSupportedFormats(const uint32_t* formats, const wchar_t* const* names, int32_t count);
    bool fetchData(uint32_t format, const wchar_t* name, std::vector<uint8_t>* data);
    void sendStart(uint8_t flag);
    void sendInitServer();
    void sendOwner(uint8_t owner);
    void sendStop();
    bool sendRequestData(uint32_t format, const wchar_t* name, int32_t* length);
    int32_t sendReadData(int32_t offset, uint8_t* buffer, int32_t total);

private:
    class HostSide : public IGenericClipboard {
    public:
        explicit HostSide(ClipboardComponent& owner) : m_owner(owner) {}
        void setSupportedFormats(const uint32_t* f, const wchar_t* const* n, int32_t c) override {
            m_owner.sendSupportedFormats(f, n, c);
        }
        bool getData(uint32_t format, const wchar_t* name, std::vector<uint8_t>* data) override {
            return m_owner.fetchData(format, name, data);
        }
        void start(IGenericClipboard*, uint8_t flag) override { m_owner.sendStart(flag); }
        void initServer() override { m_owner.sendInitServer(); }
        int32_t addRef() override { return ++m_count; }
        int32_t release() override { return --m_count; }
        void setClipboardOwner(uint8_t owner) override { m_owner.sendOwner(owner); }
        void stop() override { m_owner.sendStop(); }
        bool requestData(uint32_t format, const wchar_t* name, int32_t* length) override {
            return m_owner.sendRequestData(format, name, length);
        }
        int32_t readData(int32_t offset, uint8_t* buffer, int32_t total) override {
            return m_owner.sendReadData(offset, buffer, total);
        }
        void sendSupportedFormatsToClient() override {}
        void setClipboardFormatData(uint32_t, const uint8_t*, int32_t) override {}

    private:
        ClipboardComponent& m_owner;
        std::atomic<int32_t> m_count{0};
    };

    bool revisionAbove(int revision);
    // Null (22041, and the component is released) when there is no channel.
    CS_RCPtr<CS_Channel*> channelForRequest();
    void onSetFormats(const CS_RCPtr<CS_Channel*>& channel);
    void onRequestData(const CS_RCPtr<CS_Channel*>& channel);
    void onReadData(const CS_RCPtr<CS_Channel*>& channel);
    void onStart(const CS_RCPtr<CS_Channel*>& channel);
    void onSetOwner(const CS_RCPtr<CS_Channel*>& channel);
    void onStop(const CS_RCPtr<CS_Channel*>& channel);
    void onSetFormatData(const CS_RCPtr<CS_Channel*>& channel);
    void replyByte(const CS_RCPtr<CS_Channel*>& channel, int32_t value);

    HostSide m_host{*this};
    std::unique_ptr<PlatformClipboard> m_platform;
    std::atomic<uint32_t> m_transferFlags{0};
    std::atomic<int32_t> m_startReply{0};
    std::atomic<bool> m_releasedForNoChannel{false};
};

// The platform clipboard of this client (ClipboardClientLinux).
std::unique_ptr<PlatformClipboard> createClipboardClient();
