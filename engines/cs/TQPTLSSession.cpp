/*
 * Owns the OpenSSL context, connection object and endpoint of one TLS connection and frees them
 * from the top layer down. openStreams swaps the caller's stream pointers for the endpoint's once
 * the handshake is over. release ends the session silently, while shutDown first tries to tell the
 * peer.
 */
#include "TQPTLSSession.h"

#include <openssl/err.h>

#include "PlainSocketImpl.h"
#include "SSLEndpoint.h"

namespace veltrane {

TQPTLSSession::TQPTLSSession() = default;

TQPTLSSession::~TQPTLSSession() { release(); }

void TQPTLSSession::openStreams(CS_Connection* connection, InputStream*& input, OutputStream*& output) {
    endpoint = std::make_unique<SSLEndpoint>(connection, ssl);
    input = endpoint->getInputStream();
    output = endpoint->getOutputStream();
}

// Freed pointers are set to null, so calling this again, as the destructor does after shutDown,
// does nothing.
void TQPTLSSession::release() {
    endpoint.reset();
    if (ssl != nullptr) {
        // Marks the close alert as sent without sending one.
        SSL_set_shutdown(ssl, SSL_SENT_SHUTDOWN);
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (context != nullptr) {
        SSL_CTX_free(context);
        context = nullptr;
    }
}

void TQPTLSSession::shutDown(CS_Connection* connection) {
    endpoint.reset();
    if (ssl != nullptr && handshakeDone) {
        PlainSocketImpl* socket = SSLEndpoint::plainSocketOf(connection);
        if (socket != nullptr) {
            // Holds the descriptor during the alert. If it can no longer be held, the alert is
            // skipped and only the freeing remains.
            SocketDescriptor::Use use(socket->descriptor());
            if (use) SSL_shutdown(ssl);
        }
    }
    release();
    handshakeDone = false;
    // OpenSSL's error queue belongs to the thread, so leftovers could confuse the next TLS call
    // made on it.
    ERR_clear_error();
}

}  // namespace veltrane
