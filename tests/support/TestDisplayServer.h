#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_RCPtr.h"

class CS_Channel;

namespace zvtest {

// The arguments of one display request as the host writes them: compact
// integers, the biased small values, raw bytes, texts and point codes. A
// point takes its shortest absolute code (or the escape); a pair is written
// as the first point and the second minus the first.
class DisplayWire {
public:
    DisplayWire& i(int32_t value);
    DisplayWire& biased(int32_t value) { return i(value - 64); }
    DisplayWire& byte(uint8_t value);
    DisplayWire& boolean(bool value) { return byte(value ? 1 : 0); }
    DisplayWire& bytes(const std::vector<uint8_t>& block);
    DisplayWire& utf(const std::wstring& text);
    DisplayWire& point(int32_t x, int32_t y);
    DisplayWire& pair(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    DisplayWire& wire(const DisplayWire& more);

    // Writes everything onto the channel through its own encoders.
    void writeTo(CS_Channel& channel) const;
    // The bytes, as the channel's encoders make them.
    std::vector<uint8_t> encode() const;

private:
    std::vector<std::function<void(CS_Channel&)>> m_steps;
};

// One request the client's display component sent to the host's half.
struct DisplayServerRequest {
    CS_RequestId id = 0;
    std::vector<int64_t> values;
};

// The host's half of the display component ("Veltrane::TQP::DisplayServer")
// for the test host: it sends display requests to the client's half, reads
// the replies, and keeps the requests the client sends in order.
class TestDisplayServer : public CS_Component {
public:
    explicit TestDisplayServer(int16_t revision) : m_revision(revision) {}

    // One request with these arguments, flushed.
    void send(CS_RequestId id, const DisplayWire& args);
    // A request whose reply the caller reads from the channel in read.
    void ask(CS_RequestId id, const DisplayWire& args, const std::function<void(CS_Channel&)>& read,
             uint32_t timeoutMs);

    std::vector<DisplayServerRequest> received() const;
    // Waits until a request with the id arrived (count of them); false on timeout.
    bool waitFor(CS_RequestId id, size_t count, uint32_t timeoutMs) const;

    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

private:
    int16_t m_revision;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<DisplayServerRequest> m_received;
};

// The class object of the host's half at a chosen revision (4.0.revision.0).
class TestDisplayServerClass : public CS_Class {
public:
    explicit TestDisplayServerClass(int16_t revision);
    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;

private:
    int16_t m_revision;
};

}  // namespace zvtest
