#pragma once

#include <cstdint>

#include "CS_ChannelWriteLock.h"
#include "CS_Request.h"

class CS_InRequest;

// An outgoing request: holds the channel's write side from construction, when
// the header is written, until end. The caller writes the arguments on the
// channel, flushes and ends the request.
class CS_OutRequest : public CS_Request {
public:
    static constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

    // The reply (0x1002) to an incoming request, on its channel, to its target.
    CS_OutRequest(CS_InRequest& request, uint32_t timeoutMs = kNoTimeout);
    // A request to the component on the channel its getChannel answers.
    CS_OutRequest(const CS_RCPtr<CS_ComponentNode*>& component, CS_RequestId requestId,
                  uint32_t timeoutMs = kNoTimeout);
    // A request to the component on the given channel.
    CS_OutRequest(const CS_RCPtr<CS_ComponentNode*>& component, const CS_RCPtr<CS_Channel*>& channel,
                  CS_RequestId requestId, uint32_t timeoutMs = kNoTimeout);
    // No header and no write side: wraps what a caller has already written for
    // the component, so that a channel can wait for its reply.
    CS_OutRequest(const CS_RCPtr<CS_ComponentNode*>& component, const CS_RCPtr<CS_Channel*>& channel);
    // A request destroyed before end is taken back, ended and reported (11125).
    ~CS_OutRequest() override;

    // Sends the request; its message ends.
    void flush();
    // Sends the request and waits until the reply's header has been read; the
    // reply's body is next on the channel.
    void waitForReply(CS_InRequest& reply, uint32_t timeoutMs);
    // Gives the write side back (once) and tells the channel, every time.
    void end() override;

private:
    void begin(uint32_t timeoutMs);
    // Back to the output mark, when the write side is held; failures swallowed.
    void takeBackOutput();
    // takeBackOutput, then the write side is given back.
    void takeBack();

    CS_ChannelWriteLock m_lock;
};
