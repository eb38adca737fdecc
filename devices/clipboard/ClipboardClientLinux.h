#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "clipboard/ClipboardPasteboard.h"
#include "clipboard/PlatformClipboard.h"

// The platform clipboard of this client: watches the desktop clipboard from a
// poll thread, announces local changes to the host and writes host data to it.
class ClipboardClientLinux : public PlatformClipboard {
public:
    explicit ClipboardClientLinux(std::shared_ptr<ClipboardPasteboard> pasteboard, uint32_t pollMs = 1000);
    // Stops and joins every thread.
    ~ClipboardClientLinux() override;

    void setSupportedFormats(const uint32_t* formats, const wchar_t* const* names, int32_t count) override;
    bool getData(uint32_t, const wchar_t*, std::vector<uint8_t>*) override { return false; }
    void start(IGenericClipboard* other, uint8_t flag) override;
    void initServer() override {}
    int32_t addRef() override { return 0; }
    int32_t release() override { return 0; }
    void setClipboardOwner(uint8_t owner) override;
    void stop() override;
    bool requestData(uint32_t format, const wchar_t* name, int32_t* length) override;
    int32_t readData(int32_t offset, uint8_t* buffer, int32_t total) override;
    void sendSupportedFormatsToClient() override {}
    void setClipboardFormatData(uint32_t, const uint8_t*, int32_t) override {}

    bool isPolling();
    // The local data for the host's format (converted), empty when none.
    std::vector<uint8_t> convertClipboardDataForHost(uint32_t format);

private:
    void serverThread(IGenericClipboard* other);
    void pollThread();
    void pollOnce();
    void notifyChange(int kind);
    void writePasteboard(int kind);
    void stopPolling();
    void joinServerThreads();

    std::shared_ptr<ClipboardPasteboard> m_pasteboard;
    const uint32_t m_pollMs;

    // Data lock: shared buffer, recorded change count, running state of the back end.
    std::recursive_mutex m_dataMutex;
    bool m_initialised = false;
    int64_t m_lastChangeCount = -1;
    int m_sharedKind = 0;
    std::vector<uint8_t> m_sharedData;
    bool m_hostHasUnicode = false;

    // Check lock: running flag and the pending write.
    std::recursive_mutex m_checkMutex;
    std::condition_variable_any m_wake;
    bool m_running = false;
    bool m_pendingWrite = false;
    int m_pendingKind = 0;

    std::mutex m_threadMutex;
    std::thread m_poll;
    std::vector<std::thread> m_servers;
    bool m_pendingStart = true;

    // The poll thread's own copies.
    std::vector<uint8_t> m_cachedUnicode;
    std::vector<uint8_t> m_cachedImage;
};
