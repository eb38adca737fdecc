#pragma once

#include <cstdint>

#include "CS_RCPtr.h"

class CS_Channel;

// Scoped hold of a channel's write side for one request.
class CS_ChannelWriteLock {
public:
    CS_ChannelWriteLock() = default;
    // Bound to the channel, not locked.
    explicit CS_ChannelWriteLock(const CS_RCPtr<CS_Channel*>& channel) : m_channel(channel) {}
    // Unlocks when locked; failures are swallowed.
    virtual ~CS_ChannelWriteLock();
    CS_ChannelWriteLock(const CS_ChannelWriteLock&) = delete;
    CS_ChannelWriteLock& operator=(const CS_ChannelWriteLock&) = delete;

    void setChannel(const CS_RCPtr<CS_Channel*>& channel) { m_channel = channel; }
    // Takes the write side; CS_Exception 11034 when it is not had within the
    // timeout. Locking twice records 11036 and takes the side a second time.
    void lock(uint32_t timeoutMs);
    // Gives one hold back. Failures are recorded and reported, never thrown.
    void unlock();
    bool isLocked() const { return m_locked; }

private:
    bool m_locked = false;
    CS_RCPtr<CS_Channel*> m_channel;
};
