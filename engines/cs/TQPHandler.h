#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "CS_RCPtr.h"
#include "ProtocolHandler.h"

class BufferedInputStream;
class BufferedOutputStream;
class CS_ConnectionChannel;
class DeflaterOutputStream;
class InflaterInputStream;

namespace veltrane {

// The common handler of the TQP protocol on both sides: owns the compression
// and 4096-byte buffering streams that its subclasses stack as negotiated, and
// the connection channel over the topmost streams.
class TQPHandler : public ProtocolHandler {
public:
    TQPHandler();
    TQPHandler(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
               int16_t version);
    // Releases the channel before it frees the streams beneath it.
    ~TQPHandler() override;

    // A new reference to the channel; empty when none.
    CS_RCPtr<CS_Channel*> getChannel() override;
    // One receive step of the channel; a veltrane::Exception (id 0) without one.
    void run() override;
    // Releases the channel, then forgets the connection.
    void close() override;
    // For the handler's own channel: ends its reading, then its writing; true.
    bool unlockChannel(const CS_RCPtr<CS_Channel*>& channel) override;

    // Builds the channel over the current streams, replacing one held before.
    void createChannel();
    CS_RCPtr<CS_ConnectionChannel*> getConnectionChannel() const { return m_channel; }
    int16_t getVersion() const { return m_version; }

protected:
    // Releases the channel and the compression and buffer streams above the
    // transport, and makes the given transport streams current again.
    void releaseUpperStreams(InputStream* input, OutputStream* output);

    std::unique_ptr<BufferedInputStream> m_bufferedInput;
    std::unique_ptr<BufferedOutputStream> m_bufferedOutput;
    CS_RCPtr<CS_ConnectionChannel*> m_channel;
    std::unique_ptr<DeflaterOutputStream> m_deflater;
    std::unique_ptr<InflaterInputStream> m_inflater;
    int16_t m_version = 0;

private:
    // Two closers (the owner and a reader thread that saw the end) take turns.
    std::mutex m_closeMutex;
};

}  // namespace veltrane
