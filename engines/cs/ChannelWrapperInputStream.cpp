/*
 * Limits a channel to a byte count: both reads check the count first, then use the channel and
 * subtract what it delivered.
 */
#include "ChannelWrapperInputStream.h"

#include "CS_Channel.h"
#include "Throwable.h"

ChannelWrapperInputStream::ChannelWrapperInputStream(const CS_RCPtr<CS_Channel*>& channel, int32_t count)
    : m_channel(channel), m_remaining(count) {}

ChannelWrapperInputStream::~ChannelWrapperInputStream() = default;

void ChannelWrapperInputStream::setChannel(const CS_RCPtr<CS_Channel*>& channel, int32_t count) {
    m_channel = channel;
    m_remaining = count;
}

int32_t ChannelWrapperInputStream::read() {
    if (m_remaining < 1) throw IOException("End of file");
    CS_RCPtr<CS_Channel*> channel = m_channel;
    if (!channel) throw IOException("End of File");
    // Counted only after readByte() returns, so a throw there leaves the count unchanged.
    int32_t b = channel->readByte();
    --m_remaining;
    return b;
}

int32_t ChannelWrapperInputStream::read(uint8_t* buffer, int32_t offset, int32_t length) {
    // With 5 bytes left a request for 6 fails and reads nothing; with none left even a length of 0
    // fails.
    if (m_remaining == 0 || m_remaining < length) throw IOException("End of file");
    CS_RCPtr<CS_Channel*> channel = m_channel;
    if (!channel) return -1;
    int32_t n = channel->read(buffer, offset, length);
    if (n > 0) m_remaining -= n;
    return n;
}

int32_t ChannelWrapperInputStream::available() { return m_remaining; }
