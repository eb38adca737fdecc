/*
 * Pairs a channel's startReading with endReading and remembers in m_locked whether the side is
 * held. Leaving the scope by an exception therefore still gives it back.
 */
#include "CS_ChannelReadLock.h"

#include "CS_Channel.h"
#include "CS_Failure.h"

CS_ChannelReadLock::~CS_ChannelReadLock() {
    try {
        CS_Channel* channel = m_channel.get();
        if (m_locked && channel != nullptr) channel->endReading();
    } catch (...) {
    }
    m_locked = false;
}

void CS_ChannelReadLock::lock(uint32_t timeoutMs) {
    // The member keeps the channel alive; a lock object belongs to one thread.
    CS_Channel* channel = m_channel.get();
    if (m_locked) csfail::situation(csfail::monitorOf(m_channel), 0x4000000C, 11025, nullptr);
    // A missing channel fails with the same error as a timeout.
    if (channel == nullptr || !channel->startReading(timeoutMs))
        csfail::raise(11023, csfail::monitorOf(m_channel));
    // Set after the take succeeded, so a failed lock leaves the destructor nothing to give back.
    m_locked = true;
}

void CS_ChannelReadLock::unlock() {
    CS_Channel* channel = m_channel.get();
    try {
        if (!m_locked) csfail::situation(csfail::monitorOf(m_channel), 0x4000000C, 11026, nullptr);
        if (channel == nullptr || !channel->endReading()) csfail::raise(11024, csfail::monitorOf(m_channel));
    } catch (...) {
        CS_RCPtr<CS_ProgramMonitor*> error = csfail::caught(csfail::monitorOf(m_channel), 0x40000009);
        csfail::frame(error, 0x40000010, L"Stack Trace: CS_ChannelReadLock::unlock ()");
        csfail::report(error);
    }
    // Cleared after a failure too, so the destructor does not try again.
    m_locked = false;
}
