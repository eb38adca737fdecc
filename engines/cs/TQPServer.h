#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "TQPHandler.h"

class CS_Connection;
class CS_ConnectionChannel;

namespace veltrane {

// The host's half of the connection start: the same streams and channel as
// the client's, then the host's side of the exchange (it makes the cookie,
// takes the client's proposal of id ranges and grants its range back), and
// packet framing when the option word has 0x800.
class TQPServer : public TQPHandler {
public:
    enum : int {
        kCookieChanged = 11095,
        kStartInfoNoTransport = 11082,
        kStartInfoTLS = 11083,
        kStartInfoTLSMedium = 11085,
        kStartInfoTLSTripleDES = 11086,
        kStartInfoTLSHigh = 11087,
        kStartInfoTCPOther = 11088,
        kStartInfoTCPEncrypted = 11089,
        kStartInfoTCPPlain = 11090,
    };
    static constexpr int kCookieSize = 8;

    TQPServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
              int16_t version);
    ~TQPServer() override;

    // CS_Exception on failure.
    void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) override;

    const uint8_t* getCookie() const { return m_cookie; }
    // The information situation a host records for a remote client's transport.
    static int startInfoSituation(uint32_t options);

protected:
    CS_RCPtr<CS_Connection*> connection() const;

private:
    void makeStreams();
    void exchange(CS_Connection& connection, CS_ConnectionChannel& channel);

    uint8_t m_cookie[kCookieSize] = {};
};

}  // namespace veltrane
