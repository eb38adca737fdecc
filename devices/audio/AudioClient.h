#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CS_Component.h"
#include "WaveFormat.h"

// The client half of the host's sound output: reads the host's open, close
// and data requests and hands them to the playing side. The request layout
// depends on the revision of the host's audio class.
class AudioClient : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::Audio2Client";
    static constexpr const wchar_t* kServerClassName = L"Veltrane::TQP::Audio2Server";
    enum : CS_RequestId { kOpen = 1, kClose = 2, kData = 3 };
    // Larger data packets are read and dropped.
    static constexpr int32_t kMaxDataLength = 64 * 1024;

    AudioClient();
    ~AudioClient() override;

    void initialize() override;
    // Always true: the component plays sound.
    virtual bool isAvailable() const { return true; }
    // Takes the data (null: nothing is queued).
    virtual void queueData(std::unique_ptr<uint8_t[]> data, size_t length, int32_t extra) = 0;
    // True when the output is open for the format.
    virtual bool open(const WaveFormat& format) = 0;
    virtual void close() = 0;

    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

    int64_t getOpenValue1() const { return m_openValue1; }
    int64_t getOpenValue2() const { return m_openValue2; }

protected:
    // The revision of the host's audio class; 0 when its version is not known.
    int32_t serverRevision();

private:
    void readOpen(const CS_RCPtr<CS_Channel*>& channel, int32_t revision);
    void readData(const CS_RCPtr<CS_Channel*>& channel, int32_t revision);

    int64_t m_openValue1 = 0;
    int64_t m_openValue2 = 0;
};
