#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "TQPHandler.h"

class CS_Connection;
class CS_ConnectionChannel;

namespace veltrane {

// The client's connection start, once the transport is settled: stacks
// compression (0x1) and 4096-byte buffering (0x800) as the option word asks,
// builds the connection channel over them and runs the first exchange with the
// host over it (cookie echoed, class-version maps merged, id ranges and
// connection ids exchanged, the host's acceptance). Packet framing follows when
// the word has 0x800. Each step runs once; a repeated initialize resumes.
//
// The exchange for protocol version 4 and above:
//   host:   cookie (8 raw bytes), host's class-version map
//   client: cookie, bool compatible, client's map, 4 id-range ints, connection id; flush
//   host:   cookie, bool accepted, host connection id, a, b (the client's range)
class TQPClient : public TQPHandler {
public:
    enum : uint8_t { kStreamsMade = 0x1, kFirstHalfSent = 0x2, kStartCompleted = 0x4 };
    enum : int {
        kCookieChanged = 11076,
        kNoInflater = 11077,
        kNoOutputBuffer = 11078,
        kNoDeflater = 11080,
        kNoInputBuffer = 11081,
    };
    static constexpr int32_t kCompressionBufferSize = 0x8000;
    static constexpr int32_t kPacketBufferSize = 0x1000;
    static constexpr int kCookieSize = 8;

    TQPClient(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
              int16_t version);
    ~TQPClient() override;

    // The three steps of the connection start; CS_Exception on failure.
    void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) override;

    uint8_t getStartState() const { return m_startState; }
    const uint8_t* getCookie() const { return m_cookie; }

protected:
    CS_RCPtr<CS_Connection*> connection() const;

private:
    void makeStreams();
    void sendFirstHalf(CS_Connection& connection, CS_ConnectionChannel& channel);
    void receiveSecondHalf(CS_Connection& connection, CS_ConnectionChannel& channel);
    // The range the host grants the client, checked before it is used.
    void checkGrantedRange(CS_Connection& connection, uint32_t a, uint32_t b);

    uint8_t m_cookie[kCookieSize] = {};
    uint8_t m_startState = 0;
};

}  // namespace veltrane
