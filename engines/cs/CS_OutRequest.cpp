/*
 * Sends a request or reply on a channel while holding its write side. Three constructors go
 * through begin, which locks, marks the output and writes the header; the fourth only marks the
 * output. Afterwards flush and waitForReply pass to the channel, and end gives the write side
 * back. A request destroyed before end has its output taken back to the mark and is then reported.
 */
#include "CS_OutRequest.h"

#include "CS_Channel.h"
#include "CS_ComponentNode.h"
#include "CS_Failure.h"
#include "CS_InRequest.h"

namespace {

CS_RCPtr<CS_ProgramMonitor*> monitorOfComponent(const CS_RCPtr<CS_ComponentNode*>& component) {
    CS_RCPtr<CS_ProgramMonitor*> monitor;
    // Callers use this while handling another failure, so an exception from the component is
    // swallowed and the process monitor stands in.
    try {
        if (component) monitor = component->getProgramMonitor();
    } catch (...) {
    }
    if (!monitor) monitor = csfail::processMonitor();
    return monitor;
}

const wchar_t kComponentFrame[] = L"Stack Trace: CS_OutRequest::CS_OutRequest(CS_Component*, CS_RequestId)";

// The channel a component's request leaves on (null is refused by the
// constructor). Its failures are the constructor's: nothing has been taken yet
// that would have to be given back.
CS_RCPtr<CS_Channel*> channelOfComponent(const CS_RCPtr<CS_ComponentNode*>& component) {
    // This runs while the base class is being initialised, before the constructor body's try block
    // is entered, so the failure has to be recorded and framed here.
    try {
        if (!component) csfail::raise(3015, csfail::processMonitor());
        return component->getChannel(true);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitorOfComponent(component), 0x40000009);
        csfail::frame(error, 0x40000010, kComponentFrame);
        csfail::rethrow(error);
    }
}

}  // namespace

// The channel, its root, the target and the write lock's binding are made
// with the object; the checks follow in the body, in the order of the steps.
CS_OutRequest::CS_OutRequest(CS_InRequest& request, uint32_t timeoutMs)
    : CS_Request(request.getChannel(), request.getTarget(), CS_REQ_REPLY), m_lock(request.getChannel()) {
    try {
        if (!m_channel || !m_target) csfail::raise(11022, csfail::monitorOf(m_channel));
        if (!m_source) csfail::raise(11030, csfail::monitorOf(m_channel));
        begin(timeoutMs);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::monitorOf(m_channel), 0x40000009);
        // The destructor does not run for an object whose constructor throws, so the output and
        // the lock must be given back here. When begin failed in taking the lock, nothing is held
        // and this does nothing.
        takeBack();
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_OutRequest::CS_OutRequest (CS_InRequest&)");
        csfail::rethrow(error);
    }
}

CS_OutRequest::CS_OutRequest(const CS_RCPtr<CS_ComponentNode*>& component, CS_RequestId requestId,
                             uint32_t timeoutMs)
    : CS_Request(channelOfComponent, component, requestId), m_lock(m_channel) {
    try {
        // Without a channel there is none to find a monitor by, so the component's is used.
        if (!m_channel) csfail::raise(11022, monitorOfComponent(component));
        if (!m_source) csfail::raise(11030, csfail::monitorOf(m_channel));
        begin(timeoutMs);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(monitorOfComponent(component), 0x40000009);
        takeBack();
        csfail::frame(error, 0x40000010, kComponentFrame);
        csfail::rethrow(error);
    }
}

CS_OutRequest::CS_OutRequest(const CS_RCPtr<CS_ComponentNode*>& component,
                             const CS_RCPtr<CS_Channel*>& channel, CS_RequestId requestId, uint32_t timeoutMs)
    : CS_Request(channel, component, requestId), m_lock(channel) {
    try {
        if (!component || !channel) csfail::raise(3015, csfail::monitorOf(channel));
        if (!m_source) csfail::raise(11030, csfail::monitorOf(channel));
        begin(timeoutMs);
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::monitorOf(channel), 0x40000009);
        takeBack();
        csfail::frame(error, 0x40000010,
                      L"Stack Trace: CS_OutRequest::CS_OutRequest(CS_Component*, CS_Channel*, CS_RequestId)");
        csfail::rethrow(error);
    }
}

CS_OutRequest::CS_OutRequest(const CS_RCPtr<CS_ComponentNode*>& component,
                             const CS_RCPtr<CS_Channel*>& channel)
    : CS_Request(channel, component, -1), m_lock(channel) {
    // Neither the lock is taken nor a header written here, so the catch block has nothing to take
    // back.
    try {
        if (!component || !channel) csfail::raise(3015, csfail::monitorOf(channel));
        if (!m_source) csfail::raise(11030, csfail::monitorOf(channel));
        channel->markOutput();
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::monitorOf(channel), 0x40000009);
        csfail::frame(error, 0x40000010,
                      L"Stack Trace: CS_OutRequest::CS_OutRequest(CS_Component*, CS_Channel*)");
        csfail::rethrow(error);
    }
}

CS_OutRequest::~CS_OutRequest() {
    if (!m_ended) {
        CS_RCPtr<CS_Channel*> channel = m_channel;
        // What this request wrote must not leave with the next one: take it back
        // while the write side is still ours, end, and only then report (the
        // report may itself travel on this channel).
        takeBackOutput();
        // Each step has its own try block: nothing may escape a destructor, and a failing end must
        // not suppress the report.
        try {
            end();
        } catch (...) {
        }
        try {
            CS_RCPtr<CS_ComponentNode*> target = m_target;
            const wchar_t* name = target ? target->getLocalClassName() : nullptr;
            CS_RCPtr<CS_ProgramMonitor*> monitor = csfail::monitorOf(channel);
            csfail::situation(monitor, 0x4000000A, 11125, L"%d%s", m_requestId, name != nullptr ? name : L"");
            csfail::report(monitor);
        } catch (...) {
        }
    }
    if (m_lock.isLocked()) m_lock.unlock();
}

void CS_OutRequest::begin(uint32_t timeoutMs) {
    // The constructors have checked the channel before this dereferences it. The lock comes first
    // so that the mark and the bytes after it belong to this request alone; the mark precedes the
    // header so that taking back removes the header too.
    m_lock.lock(timeoutMs);
    m_channel->markOutput();
    m_channel->writeComponent(m_target, m_requestId);
}

void CS_OutRequest::takeBackOutput() {
    // Without the write side, the pending output may be another writer's and must not be reset.
    if (!m_lock.isLocked()) return;
    try {
        CS_RCPtr<CS_Channel*> channel = m_channel;
        if (channel) channel->resetOutput();
    } catch (...) {
        // No mark left: the bytes have already gone.
    }
}

void CS_OutRequest::takeBack() {
    // The output goes back before the unlock; afterwards another writer could already have added
    // to it.
    takeBackOutput();
    try {
        if (m_lock.isLocked()) m_lock.unlock();
    } catch (...) {
    }
}

void CS_OutRequest::flush() {
    CS_Channel* channel = m_channel.get();
    if (channel == nullptr) csfail::raise(11022, csfail::processMonitor());
    channel->flush();
}

void CS_OutRequest::waitForReply(CS_InRequest& reply, uint32_t timeoutMs) {
    CS_Channel* channel = m_channel.get();
    if (channel == nullptr) csfail::raise(11022, csfail::processMonitor());
    channel->waitForReply(*this, reply, timeoutMs);
}

void CS_OutRequest::end() {
    if (!m_ended) {
        // m_ended is set only after the unlock, so if that throws, the request still counts as
        // open and the destructor tries end again.
        if (m_lock.isLocked()) m_lock.unlock();
        m_ended = true;
    }
    // Outside the check above: a repeated end calls onRelease again, though it unlocks nothing. On
    // the first call the write side has already been given back by now.
    if (CS_Channel* channel = m_channel.get()) channel->onRelease();
}
