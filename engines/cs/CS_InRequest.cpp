#include "CS_InRequest.h"

#include <cwchar>
#include <new>
#include <utility>

#include "CS_Channel.h"
#include "CS_ComponentNode.h"
#include "CS_Failure.h"
#include "CS_OutRequest.h"
#include "Signal.h"

namespace {

const wchar_t kConstructorFrame[] = L"Stack Trace: CS_InRequest::CS_InRequest (CS_Channel*)";

}  // namespace

// The channel, its root and the read lock's binding are made with the object
// (a missing one is refused in the body, where the failure is recorded). The
// lock is bound, not taken: the reader already holds the read side, and end
// gives back only what lock took.
CS_InRequest::CS_InRequest(const CS_RCPtr<CS_Channel*>& channel) : CS_Request(channel), m_lock(channel) {
    try {
        if (!channel) csfail::raise(11022, csfail::processMonitor());
        if (!m_source) csfail::raise(11030, csfail::monitorOf(channel));
        CS_RCPtr<CS_ComponentNode*> target = channel->readComponent(m_requestId);
        // The header reading recorded why it names no component.
        if (!target) csfail::rethrow(csfail::monitorOf(channel));
        m_target = std::move(target);
    } catch (...) {
        failed(channel);
    }
}

CS_InRequest::CS_InRequest(const CS_RCPtr<CS_Channel*>& channel, const CS_RCPtr<CS_ComponentNode*>& component,
                           CS_RequestId requestId)
    : CS_Request(channel), m_lock(channel) {
    try {
        if (!channel) csfail::raise(11022, csfail::processMonitor());
        if (!component) csfail::rethrow(csfail::monitorOf(channel));
        if (!m_source) csfail::raise(11030, csfail::monitorOf(channel));
        m_target = component;
        m_requestId = requestId;
    } catch (...) {
        failed(channel);
    }
}

CS_InRequest::CS_InRequest(CS_OutRequest& request)
    : CS_Request(request.getChannel()), m_lock(request.getChannel()) {
    // The outgoing request outlives its reply.
    const CS_RCPtr<CS_Channel*>& channel = request.getChannel();
    try {
        if (!channel) csfail::raise(11022, csfail::processMonitor());
        m_target = request.getTarget();
        if (!m_source) csfail::raise(11030, csfail::monitorOf(channel));
        m_answeredRequestId = request.getRequestId();
    } catch (...) {
        failed(channel);
    }
}

void CS_InRequest::failed(const CS_RCPtr<CS_Channel*>& channel) {
    CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::monitorOf(channel), 0x40000009);
    freeStrings();
    if (csfail::lastErrorId(error) == 11341) {
        // A closed pipe: the record starts over with what the reader acts on.
        csfail::threadDetach(error);
        csfail::situation(error, 0x40000028, 11341, L"%hs", "Failure while processing a request.");
    } else {
        csfail::frame(error, 0x40000010, kConstructorFrame);
    }
    csfail::rethrow(error);
}

CS_InRequest::~CS_InRequest() {
    freeStrings();
    if (!m_ended) {
        CS_RCPtr<CS_Channel*> channel = m_channel;
        try {
            csfail::situation(csfail::monitorOf(channel), 0x4000000A, 11378, L"%d", m_requestId);
        } catch (...) {
        }
        try {
            end();
        } catch (...) {
            try {
                csfail::situation(csfail::monitorOf(channel), 0x40000009, 3012, nullptr);
            } catch (...) {
            }
        }
    }
    if (m_lock.isLocked()) m_lock.unlock();
}

void CS_InRequest::lock(uint32_t timeoutMs) { m_lock.lock(timeoutMs); }

void CS_InRequest::unlock() {
    if (m_lock.isLocked()) m_lock.unlock();
}

void CS_InRequest::end() {
    if (m_ended) return;
    if (m_lock.isLocked()) m_lock.unlock();
    if (m_completionSignal != nullptr) m_completionSignal->set();
    m_ended = true;
}

// --- strings -----------------------------------------------------------------

void CS_InRequest::keepString(wchar_t* text) {
    if (m_stringCount == m_stringCapacity) {
        size_t grown = m_stringCapacity * 2;
        wchar_t** bigger = new (std::nothrow) wchar_t*[grown]();
        if (bigger == nullptr) {
            if (!inStringRoom(text)) CS_Channel::freeString(text);
            csfail::raise(3016, csfail::monitorOf(m_channel));
        }
        wchar_t** from = m_stringCount > kInlineStrings ? m_heapStrings : m_inlineStrings;
        for (size_t i = 0; i < m_stringCount; ++i) bigger[i] = from[i];
        delete[] m_heapStrings;
        m_heapStrings = bigger;
        m_stringCapacity = grown;
    }
    // The heap array is in use exactly when more than the inline strings are kept.
    if (m_stringCount >= kInlineStrings) {
        m_heapStrings[m_stringCount] = text;
    } else {
        m_inlineStrings[m_stringCount] = text;
    }
    ++m_stringCount;
}

void CS_InRequest::freeStrings() {
    wchar_t** all = strings();
    for (size_t i = 0; i < m_stringCount; ++i) {
        if (!inStringRoom(all[i])) CS_Channel::freeString(all[i]);
        all[i] = nullptr;
    }
    m_stringRoomUsed = 0;
    delete[] m_heapStrings;
    m_heapStrings = nullptr;
    m_stringCount = 0;
    m_stringCapacity = kInlineStrings;
}

const wchar_t* CS_InRequest::readString() {
    // The request holds its channel for as long as it lives.
    CS_Channel* channel = m_channel.get();
    if (channel == nullptr) csfail::raise(11022, csfail::processMonitor());
    wchar_t* text = channel->readUTF(m_stringRoom + m_stringRoomUsed, kStringRoom - m_stringRoomUsed);
    keepString(text);
    if (inStringRoom(text)) m_stringRoomUsed += std::wcslen(text) + 1;
    return text;
}

const wchar_t* CS_InRequest::readCompactString() {
    // The request holds its channel for as long as it lives.
    CS_Channel* channel = m_channel.get();
    if (channel == nullptr) csfail::raise(11022, csfail::processMonitor());
    wchar_t* text = channel->readCompactUTF(m_stringRoom + m_stringRoomUsed, kStringRoom - m_stringRoomUsed);
    keepString(text);
    if (inStringRoom(text)) m_stringRoomUsed += std::wcslen(text) + 1;
    return text;
}

int32_t CS_InRequest::readString(wchar_t* buffer, int32_t size) {
    // The string is read first, so that the channel stays in step even when the
    // caller's buffer is refused.
    const wchar_t* text = readString();
    if (buffer == nullptr) csfail::raise(3015, csfail::monitorOf(m_channel));
    size_t length = text != nullptr ? std::wcslen(text) : 0;
    // Room for size - 1 characters, the terminator included.
    if (size < 2 || length > static_cast<size_t>(size) - 2) csfail::raise(3011, csfail::monitorOf(m_channel));
    if (length > 0) std::wmemcpy(buffer, text, length);
    buffer[length] = 0;
    return static_cast<int32_t>(length);
}

// --- signals -----------------------------------------------------------------

void CS_InRequest::setReplySignal(Signal* signal) {
    if (signal != nullptr) signal->reset();
    m_replySignal = signal;
}

void CS_InRequest::resetSignal() {
    if (m_replySignal != nullptr) m_replySignal->reset();
}

void CS_InRequest::signalReply() {
    if (m_replySignal != nullptr) m_replySignal->set();
}

bool CS_InRequest::waitForSignal(uint32_t timeoutMs) {
    return m_replySignal != nullptr && m_replySignal->waitTimeout(timeoutMs) == 0;
}

void CS_InRequest::setCompletionSignal(Signal* signal) {
    if (signal != nullptr) signal->reset();
    m_completionSignal = signal;
}

// --- dispatch ------------------------------------------------------------------

void dispatchRequest(CS_InRequest& request) {
    // The request holds its channel and target while it is dispatched.
    CS_Channel* channel = request.getChannel().get();
    if (channel == nullptr) csfail::raise(11022, csfail::processMonitor());
    if (request.getRequestId() == CS_REQ_REPLY) {
        // A reply never reaches a component, whatever its target.
        channel->postReply(request);
        return;
    }
    CS_ComponentNode* target = request.getTarget().get();
    if (target == nullptr) csfail::raise(11112, csfail::monitorOf(request.getChannel()));
    target->processRequest(request);
}
