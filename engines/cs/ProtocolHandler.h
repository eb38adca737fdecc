#pragma once

#include <atomic>
#include <cstdint>

#include "CS_RCPtr.h"
#include "RCObject.h"

class CS_Channel;
class CS_ComponentNode;
class InputStream;
class OutputStream;

namespace veltrane {

class ProtocolNegotiator;

// Carries the bytes of one connection once its transport is agreed: the
// streams the negotiation stacked, the channel over them, and the receive loop
// that the connection's reader thread runs. Made by a protocol negotiator.
class ProtocolHandler : public RCObject {
public:
    ProtocolHandler();
    // The connection is not owned (close forgets it); nor are the streams here.
    ProtocolHandler(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options);
    ~ProtocolHandler() override;
    ProtocolHandler(const ProtocolHandler&) = delete;
    ProtocolHandler& operator=(const ProtocolHandler&) = delete;

    // The base has no channel: CS_Exception 3022.
    virtual CS_RCPtr<CS_Channel*> getChannel();
    // The negotiated option word.
    virtual uint32_t getOptions();
    // One step of the receive loop.
    virtual void run() = 0;
    // Finishes the connection once the handler is made; the base does nothing.
    virtual void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator);
    // The base forgets the connection.
    virtual void close();
    // Gives a channel back that the connection handed out; the base answers true.
    virtual bool unlockChannel(const CS_RCPtr<CS_Channel*>& channel);

    // The connection component; null once closed.
    CS_ComponentNode* getConnection() const { return m_connection.load(std::memory_order_acquire); }
    // The topmost streams of the stack.
    InputStream* getInputStream() const { return m_input; }
    OutputStream* getOutputStream() const { return m_output; }

protected:
    std::atomic<CS_ComponentNode*> m_connection{nullptr};
    InputStream* m_input = nullptr;
    OutputStream* m_output = nullptr;
    uint32_t m_options = 0;
};

}  // namespace veltrane
