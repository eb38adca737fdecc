#pragma once

#include <cstdint>

#include "CS_RCPtr.h"
#include "InputStream.h"

class CS_Channel;

// A channel read as a stream that ends after a given number of bytes: the body
// of a batch, whose byte count the batch header gives. A read that asks for
// more than remains fails ("End of file") instead of reading past the body.
class ChannelWrapperInputStream : public InputStream {
public:
    ChannelWrapperInputStream() = default;
    ChannelWrapperInputStream(const CS_RCPtr<CS_Channel*>& channel, int32_t count);
    ~ChannelWrapperInputStream() override;

    void setChannel(const CS_RCPtr<CS_Channel*>& channel, int32_t count);
    CS_RCPtr<CS_Channel*> getChannel() const { return m_channel; }

    using InputStream::read;
    int32_t read() override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t length) override;
    // The bytes left of the body.
    int32_t available() override;

private:
    CS_RCPtr<CS_Channel*> m_channel;
    int32_t m_remaining = 0;
};
