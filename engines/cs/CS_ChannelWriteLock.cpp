/*
 * Pairs a channel's startWriting with endWriting and remembers in m_locked whether the side is
 * held. Leaving the scope by an exception therefore still gives it back.
 */
#include "CS_ChannelWriteLock.h"

#include "CS_Channel.h"
#include "CS_Failure.h"

CS_ChannelWriteLock::~CS_ChannelWriteLock() {
    try {
        CS_Channel* channel = m_channel.get();
        if (m_locked && channel != nullptr) channel->endWriting();
    } catch (...) {
    }
    m_locked = false;
}

void CS_ChannelWriteLock::lock(uint32_t timeoutMs) {
    // The member keeps the channel alive; a lock object belongs to one thread.
    CS_Channel* channel = m_channel.get();
    if (m_locked) csfail::situation(csfail::monitorOf(m_channel), 0x4000000C, 11036, nullptr);
    // A missing channel fails with the same error as a timeout.
    if (channel == nullptr || !channel->startWriting(timeoutMs))
        csfail::raise(11034, csfail::monitorOf(m_channel));
    // Set after the take succeeded, so a failed lock leaves the destructor nothing to give back.
    m_locked = true;
}

void CS_ChannelWriteLock::unlock() {
    CS_Channel* channel = m_channel.get();
    try {
        if (!m_locked) csfail::situation(csfail::monitorOf(m_channel), 0x4000000C, 11026, nullptr);
        if (channel == nullptr || !channel->endWriting()) csfail::raise(11035, csfail::monitorOf(m_channel));
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::monitorOf(m_channel), 0x40000009);
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_ChannelWriteLock::unlock ()");
        csfail::report(error);
    }
    // Cleared after a failure too, so the destructor does not try again.
    m_locked = false;
}
