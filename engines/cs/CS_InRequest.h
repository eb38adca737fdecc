#pragma once

#include <cstddef>
#include <cstdint>

#include "CS_ChannelReadLock.h"
#include "CS_Request.h"

class CS_OutRequest;
class Signal;

// An incoming request: its channel, target and request id, read from the header
// (or given by whoever read it), and the strings read for it, which it frees
// when it goes. The reader holds the channel's read side; end gives it back when
// the request took it itself.
class CS_InRequest : public CS_Request {
public:
    // Strings kept without a heap array.
    static constexpr size_t kInlineStrings = 20;

    // Reads the request header from the channel.
    explicit CS_InRequest(const CS_RCPtr<CS_Channel*>& channel);
    // A request whose header someone else has read.
    CS_InRequest(const CS_RCPtr<CS_Channel*>& channel, const CS_RCPtr<CS_ComponentNode*>& component,
                 CS_RequestId requestId);
    // The coming reply to an outgoing request.
    explicit CS_InRequest(CS_OutRequest& request);
    // Frees the strings; a request destroyed before end is ended and leaves 11378.
    ~CS_InRequest() override;

    // The read side.
    void lock(uint32_t timeoutMs);
    void unlock();
    // Gives the read side back when held, sets the completion signal, once.
    void end() override;

    // A string read for this request; it lives as long as the request.
    const wchar_t* readString();
    const wchar_t* readCompactString();
    // Reads a string and copies it into buffer, which holds size - 1 characters
    // with the terminator; answers its length. 3015 without a buffer, 3011 when
    // the string does not fit.
    int32_t readString(wchar_t* buffer, int32_t size);

    // Not owned. setReplySignal and setCompletionSignal reset the signal they install.
    void setReplySignal(Signal* signal);
    void resetSignal();
    void signalReply();
    bool waitForSignal(uint32_t timeoutMs);
    void setCompletionSignal(Signal* signal);

    // For the reply to an outgoing request, that request's id.
    CS_RequestId getAnsweredRequestId() const { return m_answeredRequestId; }
    size_t getStringCount() const { return m_stringCount; }
    size_t getStringCapacity() const { return m_stringCapacity; }

private:
    // Records the constructor's failure and rethrows it.
    [[noreturn]] void failed(const CS_RCPtr<CS_Channel*>& channel);
    void keepString(wchar_t* text);
    void freeStrings();
    wchar_t** strings() { return m_stringCount > kInlineStrings ? m_heapStrings : m_inlineStrings; }

    CS_ChannelReadLock m_lock;
    Signal* m_replySignal = nullptr;
    Signal* m_completionSignal = nullptr;
    wchar_t* m_inlineStrings[kInlineStrings] = {};
    wchar_t** m_heapStrings = nullptr;
    size_t m_stringCount = 0;
    size_t m_stringCapacity = kInlineStrings;
    CS_RequestId m_answeredRequestId = -1;
    // Room for the request's short strings, so that reading them allocates nothing.
    static constexpr size_t kStringRoom = 256;
    bool inStringRoom(const wchar_t* text) const {
        return text >= m_stringRoom && text < m_stringRoom + kStringRoom;
    }
    wchar_t m_stringRoom[kStringRoom];
    size_t m_stringRoomUsed = 0;
};

// Hands a request that has been read to its receiver: a reply (0x1002) to the
// channel's waiting caller, everything else to the target's request handler.
void dispatchRequest(CS_InRequest& request);
