#pragma once

#include <cstdint>
#include <memory>

#include "CS_RCPtr.h"
#include "Throwable.h"

class BufferedInputStream;
class BufferedOutputStream;
class CBCCipher;
class CipherInputStream;
class CipherOutputStream;
class CS_ConnectionChannel;
class CS_ProgramMonitor;
class InputStream;
class OutputStream;

namespace veltrane {

// Holds both sides of the channel while the connection start uses it alone.
class TQPChannelBothSides {
public:
    explicit TQPChannelBothSides(CS_ConnectionChannel& channel);
    ~TQPChannelBothSides();
    TQPChannelBothSides(const TQPChannelBothSides&) = delete;
    TQPChannelBothSides& operator=(const TQPChannelBothSides&) = delete;

private:
    CS_ConnectionChannel& m_channel;
    bool m_writing;
    bool m_reading;
};

// The DES-CBC streams of plain TCP: each direction buffered, then ciphered,
// under everything the connection start stacks later.
class TQPCipherStreams {
public:
    static constexpr int32_t kBufferSize = 0x4000;

    TQPCipherStreams();
    ~TQPCipherStreams();
    TQPCipherStreams(const TQPCipherStreams&) = delete;
    TQPCipherStreams& operator=(const TQPCipherStreams&) = delete;

    // Lays the cipher streams over input and output and puts them in their place.
    void lay(InputStream*& input, OutputStream*& output, CBCCipher& cipher);
    void reset();

private:
    std::unique_ptr<BufferedOutputStream> m_bufferedOutput;
    std::unique_ptr<BufferedInputStream> m_bufferedInput;
    std::unique_ptr<CipherOutputStream> m_output;
    std::unique_ptr<CipherInputStream> m_input;
};

// What both plain-TCP handlers do with an encryption field they do not know:
// logged with the word, then thrown as CS_Exception id.
[[noreturn]] void raiseInvalidEncryption(const CS_RCPtr<CS_ProgramMonitor*>& monitor, int id,
                                         uint32_t options);
// An I/O failure of a handler's start, recorded as situation id with its message.
void respondToIOFailure(const CS_RCPtr<CS_ProgramMonitor*>& monitor, int id, const IOException& e);

}  // namespace veltrane
