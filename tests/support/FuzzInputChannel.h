#pragma once

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"

namespace zvtest {

// A channel for fuzz targets: reads what its input stream holds and sends
// nothing, so a request's handler meets exactly the host bytes of the input.
class FuzzInputChannel : public CS_Channel {
public:
    void flush() override { m_outputPosition = 0; }
    bool startWriting(uint32_t) override { return true; }
    bool endWriting() override { return true; }
    bool startReading(uint32_t) override { return true; }
    bool endReading() override { return true; }
    bool waitForReply(const CS_RCPtr<CS_ComponentNode*>&, uint32_t) override { return false; }
    void waitForReply(CS_OutRequest&, CS_InRequest&, uint32_t) override {}
    void postReply(CS_InRequest& reply) override { reply.end(); }
    void flushOutputBuffer() override { m_outputPosition = 0; }
    void writeLargeByteArray(const uint8_t*, int32_t) override {}
};

}  // namespace zvtest
