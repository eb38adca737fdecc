/*
 * Sends plug-in calls from the host side and collects the answers. Both call and callBare open the
 * request and hand it to finish, which waits, reads the reply and ends both requests on either
 * outcome.
 */
#include "TestBrowserHost.h"

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"

namespace zvtest {

int32_t TestBrowserHost::revision() const {
    CS_Class* classObject = getClassObject();
    return classObject != nullptr ? classObject->getVersion().getRevision() : 0;
}

TestBrowserHost::Reply TestBrowserHost::call(CS_RequestId requestId, const std::wstring& functionName,
                                             int32_t a, int32_t count, int32_t b,
                                             const std::vector<std::wstring>& strings, uint32_t waitMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), requestId);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeUTF(functionName.c_str());
    channel->writeInt(a);
    channel->writeInt(count);
    // Only revision 1 and later carry b, so a revision 0 call goes from count straight to the
    // strings.
    if (revision() >= 1) channel->writeInt(b);
    // The strings are written as given, whatever count says, which lets a test send a mismatched
    // call.
    for (const std::wstring& text : strings) channel->writeUTF(text.c_str());
    return finish(out, waitMs);
}

TestBrowserHost::Reply TestBrowserHost::callBare(CS_RequestId requestId, uint32_t waitMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), requestId);
    return finish(out, waitMs);
}

TestBrowserHost::Reply TestBrowserHost::finish(CS_OutRequest& out, uint32_t waitMs) {
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    Reply reply;
    CS_InRequest answer(out);
    try {
        out.waitForReply(answer, waitMs);
    } catch (...) {
        answer.end();
        out.end();
        // Still holds its defaults here: arrived false, result 0 and empty text.
        return reply;
    }
    reply.arrived = true;
    reply.result = channel->readInt();
    wchar_t* text = channel->readUTF();
    // The text is copied before the channel's string is freed; a null string becomes an empty one.
    reply.text = text != nullptr ? text : L"";
    CS_Channel::freeString(text);
    answer.end();
    out.end();
    return reply;
}

}  // namespace zvtest
