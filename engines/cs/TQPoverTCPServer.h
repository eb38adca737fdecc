#pragma once

#include <cstdint>
#include <memory>

#include "TQPServer.h"
#include "TQPStreamStack.h"

namespace veltrane {

class TQPServerKeyExchange;

// The host handler of plain TCP: the host's half of the key exchange (when the
// encryption field is set or the client speaks a version below 5), the cipher
// streams for field 0x10, then the host's half of the connection start.
class TQPoverTCPServer : public TQPServer {
public:
    enum : int {
        kInvalidEncryption = 11108,
        kFailed = 11205,
        kIOFailure = 11211,
        kNoStreams = 11215,
    };
    static constexpr int32_t kCipherBufferSize = TQPCipherStreams::kBufferSize;

    TQPoverTCPServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
                     int16_t version);
    ~TQPoverTCPServer() override;

    // On failure the option word becomes 0 and a CS_Exception is thrown.
    void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) override;

private:
    void cleanUp();

    InputStream* const m_socketInput;
    OutputStream* const m_socketOutput;
    std::unique_ptr<TQPServerKeyExchange> m_exchange;
    TQPCipherStreams m_cipherStreams;
};

}  // namespace veltrane
