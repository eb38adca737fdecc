#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>

#include "TQPServer.h"
#include "TQPTLSSession.h"

class CS_Connection;

namespace veltrane {

// The host's TLS half: a TLS server handshake on the connection's socket with
// the certificate and key files of the TLS library and the cipher class of the
// option word, the TLS streams in place of the socket streams, then the host
// half of the connection start.
//
// It serves both kinds of client: one that said hello in the clear (the host
// negotiator answered it), and one that offers TLS only and says hello inside
// the tunnel, which the host then answers there.
class TQPoverSSLServer : public TQPServer {
public:
    enum : int {
        kErrFailed = 11153,
        kErrTripleDES = 11156,
        kErrMedium = 11157,
        kErrHigh = 11158,
        kErrAccept = 11159,
        kErrCertificate = 11160,
        kErrNoContext = 11161,
        kErrKeyMismatch = 11162,
        kErrPrivateKey = 11163,
        kErrBindSocket = 11165,
        kErrNoConnectionObject = 11166,
        kErrInvalidEncryption = 11108,
    };
    // The cipher classes of the encryption field.
    static constexpr const char* kTripleDESCiphers = "DES-CBC3-SHA";
    static constexpr const char* kMediumCiphers = "RC4+MEDIUM:@STRENGTH";
    static constexpr const char* kHighCiphers = "AES+HIGH:@STRENGTH";

    // helloInTunnel: the client offered TLS only; its hello follows the handshake.
    // For such a client options is the host's own word and version is 0.
    TQPoverSSLServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
                     int16_t version, bool helloInTunnel = false);
    ~TQPoverSSLServer() override;

    void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) override;

    virtual SSL* getSSL() const { return m_tls.ssl; }
    bool isHelloInTunnel() const { return m_helloInTunnel; }

    // The client on this connection opened with a TLS handshake record instead of
    // a hello: it offers TLS only. Looks at the first byte without taking it and
    // waits for it at most timeoutMs.
    static bool clientStartsWithTLS(CS_Connection* connection, uint32_t timeoutMs);

private:
    void handshake(CS_Connection& connection);
    // The client's hello inside the tunnel and the host's answer.
    void answerHelloInTunnel(CS_Connection& connection);
    void tearDown(CS_Connection* connection);
    // The channel and the streams above the endpoint go first: nothing may reach
    // the endpoint once it is gone.
    void releaseChannel();

    TQPTLSSession m_tls;
    bool m_helloInTunnel;
};

}  // namespace veltrane
