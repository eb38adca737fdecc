/*
 * Both ends of one echo exchange over a component's channel, plus a small text helper. The sender
 * writes a count and the bytes, waits, and reads the same layout back, so the two functions must
 * change together.
 */
#include "LoopbackFixtures.h"

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"

namespace zvtest {

void answerEchoRequest(const CS_RCPtr<ScriptedComponent*>& component, CS_RequestId id) {
    component->onRequest(id, [](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        int32_t count = channel->readInt();
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        if (count > 0) channel->readFully(bytes.data(), 0, count);
        // The payload is read to its last byte before the request ends and the reply starts on the
        // same channel.
        request.end();
        CS_OutRequest reply(request);
        channel->writeInt(count);
        if (count > 0) channel->write(bytes.data(), count);
        reply.flush();
        reply.end();
    });
}

std::vector<uint8_t> sendEchoRequest(const CS_RCPtr<ScriptedComponent*>& component, CS_RequestId id,
                                     const std::vector<uint8_t>& bytes, uint32_t waitMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(component), id);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeInt(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty()) channel->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    CS_InRequest reply(out);
    out.waitForReply(reply, waitMs);
    int32_t count = channel->readInt();
    // A negative count gives an empty vector here instead of a huge size after the cast.
    std::vector<uint8_t> back(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0) channel->readFully(back.data(), 0, count);
    reply.end();
    out.end();
    return back;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace zvtest
