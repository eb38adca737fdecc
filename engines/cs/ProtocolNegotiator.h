#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "ProtocolHandler.h"
#include "RCObject.h"

class CS_ComponentNode;
class InputStream;
class OutputStream;

namespace veltrane {

// Agrees with the peer on the transport of a new connection and makes the
// protocol handler that carries it.
class ProtocolNegotiator : public RCObject {
public:
    explicit ProtocolNegotiator(uint32_t options = 0);
    ProtocolNegotiator(const ProtocolNegotiator& other);
    ProtocolNegotiator& operator=(const ProtocolNegotiator&) = delete;
    ~ProtocolNegotiator() override;

    // A new negotiator that offers the same; empty when none could be made.
    virtual CS_RCPtr<ProtocolNegotiator*> clone() = 0;
    // The hello exchange: sends optionsToSend, reads the peer's record into
    // replyBuffer and answers the agreed option word and protocol version. The
    // base does nothing.
    virtual void negotiateHello(uint8_t* replyBuffer, InputStream* input, OutputStream* output,
                                uint32_t optionsToSend, uint32_t& options, int16_t& version);
    // Negotiates on the connection's streams and answers the handler made for
    // the agreed transport. replyBuffer and replySize may be null.
    virtual CS_RCPtr<ProtocolHandler*> negotiate(CS_ComponentNode* connection, InputStream* input,
                                                 OutputStream* output, uint8_t* replyBuffer,
                                                 int32_t* replySize) = 0;

    // The offered option word.
    uint32_t getOptions() const { return m_options; }

private:
    uint32_t m_options;
    uint32_t m_offered;  // the same word again
};

}  // namespace veltrane
