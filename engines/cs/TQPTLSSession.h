#pragma once

#include <openssl/ssl.h>

#include <memory>

class CS_Connection;
class InputStream;
class OutputStream;

namespace veltrane {

class SSLEndpoint;

// What a TLS handler makes on its connection: the context, the connection
// object and, after the handshake, the endpoint whose streams replace the
// socket streams. The handler releases its channel before any of this goes.
struct TQPTLSSession {
    TQPTLSSession();
    ~TQPTLSSession();
    TQPTLSSession(const TQPTLSSession&) = delete;
    TQPTLSSession& operator=(const TQPTLSSession&) = delete;

    // The endpoint over the finished handshake; its streams go in place of input and output.
    void openStreams(CS_Connection* connection, InputStream*& input, OutputStream*& output);
    // Frees everything without a word to the peer.
    void release();
    // After a failure: a finished handshake is closed with an alert while the
    // socket is still there, then everything is freed.
    void shutDown(CS_Connection* connection);

    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    std::unique_ptr<SSLEndpoint> endpoint;
    bool handshakeDone = false;
};

}  // namespace veltrane
