#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "ProtocolNegotiator.h"
#include "TQPHello.h"

class zvCS_SecurityMsgCourier;

class CS_ChannelConnection;

namespace veltrane {

// The client's negotiator: says hello with the offered option word, reads the
// host's answer, makes the handler of the transport the host chose (plain TCP
// wins when the answer has both) and lets it finish the connection. Each step
// runs once for the negotiator's lifetime: a second negotiate sends no second
// hello and makes no second handler.
class TQPClientNegotiator : public ProtocolNegotiator {
public:
    // State bits.
    enum : uint8_t { kHelloSent = 0x1, kReplyRead = 0x2, kHandlerMade = 0x4 };
    // The last connection error for a host error 11094 / 11188.
    enum : int { kHostErrorHello = 11094 };

    // The courier is not owned and may be absent.
    TQPClientNegotiator(uint32_t options, zvCS_SecurityMsgCourier* courier);
    ~TQPClientNegotiator() override;
    TQPClientNegotiator& operator=(const TQPClientNegotiator&) = delete;

    // Same offer; no handler, no courier, nothing done yet.
    CS_RCPtr<ProtocolNegotiator*> clone() override;
    // Sends the hello (once), then collects the host's whole 8-byte answer
    // within 5000 ms (once) into replyBuffer (8 bytes, may be null). The out
    // values are written only when an answer is read in this call. 11375 for no
    // answer, a foreign peer, a version below 4 or a forbidden word; a host
    // error id is thrown as TQPHostError.
    void negotiateHello(uint8_t* replyBuffer, InputStream* input, OutputStream* output,
                        uint32_t optionsToSend, uint32_t& options, int16_t& version) override;
    // The hello (plain TCP offered) and the handler for the agreed transport,
    // initialised. replyBuffer (with replySize at least 8) receives the host's
    // 8 bytes when it spoke another protocol. Throws on failure; the last
    // connection error tells the session shell why.
    CS_RCPtr<ProtocolHandler*> negotiate(CS_ComponentNode* connection, InputStream* input,
                                         OutputStream* output, uint8_t* replyBuffer,
                                         int32_t* replySize) override;

    zvCS_SecurityMsgCourier* getCourier() const { return m_courier; }
    uint8_t getState() const { return m_state; }
    CS_RCPtr<ProtocolHandler*> getHandler() const { return m_handler; }
    // What the host answered (zeros where nothing came).
    const TQPHello::Bytes& getReply() const { return m_reply; }

private:
    TQPClientNegotiator(const TQPClientNegotiator& other);

    CS_RCPtr<ProtocolHandler*> m_handler;
    zvCS_SecurityMsgCourier* m_courier;
    uint8_t m_state = 0;
    // The connection being negotiated, while negotiate runs.
    CS_ChannelConnection* m_connection = nullptr;
    TQPHello::Bytes m_reply{};
};

}  // namespace veltrane
