/*
 * Plays the host side of the sound output by writing requests straight onto the component's
 * channel. The revision of the half's own class object decides which optional ints open and
 * sendData include. The two open calls wait for a reply byte, while close, sendData and sendRaw
 * only flush and end the request.
 */
#include "TestAudio2Server.h"

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"

namespace zvtest {

int32_t TestAudio2Server::revision() const {
    CS_Class* classObject = getClassObject();
    // Without a class object the half counts as revision 0, the shortest layout.
    return classObject != nullptr ? classObject->getVersion().getRevision() : 0;
}

int TestAudio2Server::open(const std::vector<uint8_t>& format, uint32_t waitMs, int32_t leading,
                           int32_t value1, int32_t value2) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 1);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    const int32_t rev = revision();
    // Revision 0 sends the format alone, 1 and 2 put the leading int before it, and 3 also appends
    // the two values.
    if (rev >= 1) channel->writeInt(leading);
    channel->write(format.data(), static_cast<int32_t>(format.size()));
    if (rev >= 3) {
        channel->writeInt(value1);
        channel->writeInt(value2);
    }
    CS_InRequest reply(out);
    try {
        out.waitForReply(reply, waitMs);
    } catch (...) {
        // Whatever the wait throws becomes -1, and both requests are ended on this path too.
        reply.end();
        out.end();
        return -1;
    }
    const int answer = channel->readByte();
    reply.end();
    out.end();
    return answer;
}

int TestAudio2Server::openRaw(const std::vector<uint8_t>& body, uint32_t waitMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 1);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->write(body.data(), static_cast<int32_t>(body.size()));
    CS_InRequest reply(out);
    try {
        out.waitForReply(reply, waitMs);
    } catch (...) {
        reply.end();
        out.end();
        return -1;
    }
    // Read before reply.end(), while the reply is still open on the channel.
    const int answer = channel->readByte();
    reply.end();
    out.end();
    return answer;
}

void TestAudio2Server::close() { sendRaw(2, {}); }

void TestAudio2Server::sendData(const std::vector<uint8_t>& packet, int32_t extra) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 3);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    // The length is written even for an empty packet, which then has no data bytes after it.
    channel->writeInt(static_cast<int32_t>(packet.size()));
    if (!packet.empty()) channel->write(packet.data(), static_cast<int32_t>(packet.size()));
    if (revision() >= 3) channel->writeInt(extra);
    out.flush();
    out.end();
}

void TestAudio2Server::sendRaw(CS_RequestId requestId, const std::vector<uint8_t>& body) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), requestId);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    if (!body.empty()) channel->write(body.data(), static_cast<int32_t>(body.size()));
    out.flush();
    out.end();
}

}  // namespace zvtest
