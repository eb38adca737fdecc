#pragma once

#include <cstdint>
#include <memory>

#include "TQPClient.h"
#include "TQPStreamStack.h"

namespace veltrane {

class TQPClientKeyExchange;

// The client handler of plain TCP. Before the connection start it runs the
// system's own key exchange on the socket streams when the encryption field is
// set or the host speaks a version below 5, and with field 0x10 lays DES-CBC
// cipher streams under everything that follows. Under TLS (0x1000, the base of
// the TLS handler) it goes straight to the connection start.
class TQPoverTCPClient : public TQPClient {
public:
    // Exchange state bits.
    enum : uint32_t {
        kExchangeStreams = 0x1,
        kPublicKeySent = 0x2,
        kCipherMade = 0x4,
        kChallengeSent = 0x10,
        kAnswered = 0x20,
        kTransportSet = 0x40,
    };
    enum : int {
        kExchangeFailed = 11002,
        kInvalidEncryption = 11108,
        kUnknownFailure = 11196,
        kIOFailure = 11203,
        kNoStreams = 11204,
    };
    static constexpr int32_t kCipherBufferSize = TQPCipherStreams::kBufferSize;

    TQPoverTCPClient(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
                     int16_t version);
    ~TQPoverTCPClient() override;

    // Key exchange and transport streams as the option word says, then the
    // connection start. On failure the option word becomes 0, nothing of the
    // exchange stays behind, and CS_Exception 11002 is thrown.
    void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) override;

    uint32_t getExchangeState() const { return m_exchangeState; }

private:
    void runKeyExchange();
    void setTransportStreams();
    // Frees what the exchange and the cipher streams made; the channel over
    // them goes first.
    void cleanUp();

    // The socket streams the handler was made with.
    InputStream* const m_socketInput;
    OutputStream* const m_socketOutput;
    std::unique_ptr<TQPClientKeyExchange> m_exchange;
    TQPCipherStreams m_cipherStreams;
    uint32_t m_exchangeState = 0;
    bool m_startCompleted = false;
};

}  // namespace veltrane
