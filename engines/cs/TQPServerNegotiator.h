#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "ProtocolNegotiator.h"
#include "TQPHello.h"
#include "ZV_InetAddress.h"

class CS_Connection;

namespace veltrane {

// The host's negotiator: collects the client's hello, answers it with the
// agreed option word (or an error id), makes the host handler of the transport
// and lets it run the host halves of the key exchange and the connection start.
// A client on a loopback address gets plain TCP without encryption.
class TQPServerNegotiator : public ProtocolNegotiator {
public:
    enum : int {
        kRefused = 11188,
        kFailed = 11098,
        kReadFailed = 11099,
        kReplyFailed = 11102,
        kClientWithoutTLS = 11103,
        kClientWithoutTCP = 11104,
        kNoTransport = 11105,
        kReadIOFailure = 11377,
    };
    // 11103 travels as this word in the error reply.
    static constexpr int32_t kClientWithoutTLSWord = 0x100000;
    static constexpr int16_t kHighestVersion = 5;

    // The host's own option word; the address is kept for clones only.
    TQPServerNegotiator(uint32_t hostOptions, const ZV_InetAddress& address = ZV_InetAddress());
    ~TQPServerNegotiator() override;
    TQPServerNegotiator& operator=(const TQPServerNegotiator&) = delete;

    CS_RCPtr<ProtocolNegotiator*> clone() override;
    // The host's side of the hello, then the handler's initialize. Throws a
    // veltrane::Exception (id 0) on failure; after a hello of another protocol
    // the bytes received go to replyBuffer when replySize allows 8.
    CS_RCPtr<ProtocolHandler*> negotiate(CS_ComponentNode* connection, InputStream* input,
                                         OutputStream* output, uint8_t* replyBuffer,
                                         int32_t* replySize) override;

    // The reply word for a client's hello, or the error id in error (0 when
    // the hello is accepted); the host word as given (loopback already applied).
    static uint32_t answer(uint32_t hostOptions, int16_t clientVersion, uint32_t clientOptions, int& error);

    const ZV_InetAddress& getAddress() const { return m_address; }

protected:
    TQPServerNegotiator(const TQPServerNegotiator& other);
    // Whether the client counts as local (plain TCP, no encryption).
    virtual bool isLocalClient(CS_Connection& connection);

private:
    ZV_InetAddress m_address;
};

}  // namespace veltrane
