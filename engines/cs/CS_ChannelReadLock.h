#pragma once

#include <cstdint>

#include "CS_RCPtr.h"

class CS_Channel;

// Scoped hold of a channel's read side for one request.
class CS_ChannelReadLock {
public:
    CS_ChannelReadLock() = default;
    // Bound to the channel, not taken.
    explicit CS_ChannelReadLock(const CS_RCPtr<CS_Channel*>& channel) : m_channel(channel) {}
    // Unlocks when locked; failures are swallowed.
    virtual ~CS_ChannelReadLock();
    CS_ChannelReadLock(const CS_ChannelReadLock&) = delete;
    CS_ChannelReadLock& operator=(const CS_ChannelReadLock&) = delete;

    void setChannel(const CS_RCPtr<CS_Channel*>& channel) { m_channel = channel; }
    // Takes the read side; CS_Exception 11023 when it is not had within the
    // timeout. Locking twice records 11025 and takes the side a second time.
    void lock(uint32_t timeoutMs);
    // Gives one hold back. Failures are recorded and reported, never thrown.
    void unlock();
    bool isLocked() const { return m_locked; }

private:
    bool m_locked = false;
    CS_RCPtr<CS_Channel*> m_channel;
};
