/*
 * Sends requests to the client's drive component and reads the replies on the calling thread.
 * callStatus builds on call and turns an answer, or the lack of one, into a Status; the class
 * object creates and deletes the components.
 */
#include "TestFileIOServer.h"

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"

namespace zvtest {

bool TestFileIOServer::call(CS_RequestId requestId, const Writer& write, const Reader& read,
                            uint32_t timeoutMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), requestId);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    if (write) write(*channel.get());
    CS_InRequest reply(out);
    try {
        out.waitForReply(reply, timeoutMs);
    } catch (...) {
        // After a failed wait, ending the reply may throw as well; that is swallowed so that the
        // request is still ended and the caller gets false.
        try {
            reply.end();
        } catch (...) {
        }
        out.end();
        return false;
    }
    if (read) read(*channel.get());
    reply.end();
    out.end();
    return true;
}

TestFileIOServer::Status TestFileIOServer::callStatus(CS_RequestId requestId, const Writer& write,
                                                      uint32_t timeoutMs) {
    Status status;
    const bool answered = call(
        requestId, write,
        [&status](CS_Channel& c) {
            status.ok = c.readByte() == 1;
            if (!status.ok) status.error = c.readInt();
        },
        timeoutMs);
    // Here -1 marks a request without an answer; ok is still false.
    if (!answered) status.error = -1;
    return status;
}

void TestFileIOServer::writeLong(CS_Channel& channel, int64_t value) {
    const uint64_t u = static_cast<uint64_t>(value);
    // The high half goes first: 0x0000000100000002 is written as 1, then 2.
    channel.writeInt(static_cast<int32_t>(static_cast<uint32_t>(u >> 32)));
    channel.writeInt(static_cast<int32_t>(static_cast<uint32_t>(u)));
}

TestFileIOServerClass::TestFileIOServerClass(int16_t revision) : CS_Class(CS_Version(4, 0, revision, 0)) {}

CS_ComponentNode* TestFileIOServerClass::newInstance() { return new TestFileIOServer(); }

bool TestFileIOServerClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

}  // namespace zvtest
