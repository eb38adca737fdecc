/*
 * Runs the host's side of a TLS connection start. initialize performs the handshake on the
 * connection's socket, has m_tls put its streams into m_input and m_output, answers the client's
 * hello through them when m_helloInTunnel is set, and then leaves the rest to
 * TQPServer::initialize. The order matters because the handshake picks its ciphers from m_options,
 * which answerHelloInTunnel later replaces with the negotiated word. The helpers only throw;
 * initialize alone records the failure, tears down and rethrows. clientStartsWithTLS is static and
 * needs no handler, just a connection whose first byte is still unread.
 */
#include "TQPoverSSLServer.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "PlainSocketImpl.h"
#include "SSLEndpoint.h"
#include "SSLLib.h"
#include "TQPHello.h"
#include "TQPOptions.h"
#include "TQPServerNegotiator.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "UTL_String.h"

namespace veltrane {

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
// The first byte of a TLS handshake record; a hello opens with its version's high byte.
constexpr uint8_t kTLSHandshakeRecord = 0x16;

}  // namespace

TQPoverSSLServer::TQPoverSSLServer(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                                   uint32_t options, int16_t version, bool helloInTunnel)
    : TQPServer(connection, input, output, options, version), m_helloInTunnel(helloInTunnel) {}

TQPoverSSLServer::~TQPoverSSLServer() {
    releaseChannel();
    m_tls.release();
}

// False covers more than a plain hello: a connection without a socket, an unusable descriptor, a
// timeout, a closed peer (recv gives 0) and a read error all end here too.
bool TQPoverSSLServer::clientStartsWithTLS(CS_Connection* connection, uint32_t timeoutMs) {
    PlainSocketImpl* socket = SSLEndpoint::plainSocketOf(connection);
    if (socket == nullptr) return false;
    SocketDescriptor::Use use(socket->descriptor());
    if (!use) return false;
    // The clamp keeps a large unsigned timeout from turning negative in the cast: 0xFFFFFFFF would
    // become -1, but is passed as 0x7FFFFFFF.
    if (PlainSocketImpl::waitReadable(use.fd(),
                                      static_cast<int>(std::min<uint32_t>(timeoutMs, 0x7FFFFFFF))) != 1)
        return false;
    uint8_t first = 0;
    ssize_t n;
    do {
        // MSG_PEEK leaves the byte in the socket's buffer, so whoever reads next, SSL_accept or a
        // hello reader, still gets the record from its start.
        n = ::recv(use.fd(), &first, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    return n == 1 && first == kTLSHandshakeRecord;
}

// Each csfail::raise here has to leave by throwing, since the lines after it use the object just
// tested. Whatever was already made stays in m_tls, where tearDown finds it.
void TQPoverSSLServer::handshake(CS_Connection& connection) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = connection.getProgramMonitor();
    if (!monitor) monitor = csfail::processMonitor();
    SSLLib* library = SSLLib::get();
    m_tls.context = SSL_CTX_new(TLS_server_method());
    if (m_tls.context == nullptr) csfail::raise(kErrNoContext, monitor);

    const uint32_t field = TQPOptions::encryption(m_options);
    // The bits are tested in a fixed order, so a field with several of them set takes the first
    // class that matches. A field with none of the three is an error, not a default.
    if ((field & TQPOptions::kCipherTripleDES) != 0) {
        if (SSL_CTX_set_cipher_list(m_tls.context, kTripleDESCiphers) != 1)
            csfail::raise(kErrTripleDES, monitor);
    } else if ((field & TQPOptions::kCipherMedium) != 0) {
        if (SSL_CTX_set_cipher_list(m_tls.context, kMediumCiphers) != 1) csfail::raise(kErrMedium, monitor);
    } else if ((field & TQPOptions::kCipherHigh) != 0) {
        if (SSL_CTX_set_cipher_list(m_tls.context, kHighCiphers) != 1) csfail::raise(kErrHigh, monitor);
    } else {
        if (CS_ProgramMonitor* m = monitor.get())
            m->message(0x4000000Au, kModule, L"Invalid encryption settings: %08x", m_options);
        csfail::raise(kErrInvalidEncryption, monitor);
    }

    const UTL_String certificateFile = library->getCertificateFile();
    const UTL_String keyFile = library->getPrivateKeyFile();
    if (SSL_CTX_use_certificate_chain_file(m_tls.context, certificateFile.getChars()) != 1)
        csfail::raise(kErrCertificate, monitor);
    if (SSL_CTX_use_PrivateKey_file(m_tls.context, keyFile.getChars(), SSL_FILETYPE_PEM) != 1)
        csfail::raise(kErrPrivateKey, monitor);
    // This compares the certificate and key already loaded into the context, so it has to follow
    // both loads.
    if (SSL_CTX_check_private_key(m_tls.context) != 1) csfail::raise(kErrKeyMismatch, monitor);

    m_tls.ssl = SSL_new(m_tls.context);
    if (m_tls.ssl == nullptr) csfail::raise(kErrNoConnectionObject, monitor);
    PlainSocketImpl* socket = SSLEndpoint::plainSocketOf(&connection);
    if (socket == nullptr) csfail::raise(kErrBindSocket, monitor);
    // The variable lives until the function returns, so it spans the whole of SSL_accept and not
    // just the attaching.
    SocketDescriptor::Use use(socket->descriptor());
    if (!use || !SSLEndpoint::attachSocket(m_tls.ssl, use.fd())) csfail::raise(kErrBindSocket, monitor);
    // SSL_get_error also looks at the thread's OpenSSL error queue. An entry left by earlier work
    // would make it misreport this handshake, so the queue is emptied first, and again once the
    // error has been read.
    ERR_clear_error();
    int result = SSL_accept(m_tls.ssl);
    if (result != 1) {
        int error = SSL_get_error(m_tls.ssl, result);
        ERR_clear_error();
        throw CS_Exception(kErrAccept, error, monitor);
    }
    m_tls.handshakeDone = true;
}

// On entry m_options is the host's own word; on a normal return it is the negotiated one. A
// refusal or a failed send throws before m_options and m_version change.
void TQPoverSSLServer::answerHelloInTunnel(CS_Connection& connection) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = connection.getProgramMonitor();
    if (!monitor) monitor = csfail::processMonitor();
    TQPHello::Bytes hello{};
    const int received = TQPHello::receive(*m_input, hello, TimeScale::scaled(TQPHello::kTimeoutMs));
    // Nothing received at all counts as the peer having closed and becomes an IOException; any
    // other result short of kSize is treated as a foreign protocol.
    if (received < TQPHello::kSize) {
        if (received == 0) throw IOException("EOF");
        csfail::raise(TQPHello::kUnsupportedProtocol, monitor);
    }
    int error = 0;
    uint32_t reply = 0;
    int16_t clientVersion = 0;
    if (TQPHello::isForeign(hello)) {
        error = TQPServerNegotiator::kRefused;
    } else {
        int32_t word = 0;
        TQPHello::decode(hello, clientVersion, word);
        uint32_t clientWord = static_cast<uint32_t>(word);
        // Inside the tunnel the client's word names plain TCP in place of the
        // transport it already runs on.
        if ((clientWord & TQPOptions::kPlainTCP) != 0)
            clientWord = (clientWord & ~TQPOptions::kTransports) | TQPOptions::kTLS;
        reply = TQPServerNegotiator::answer(m_options, clientVersion, clientWord, error);
    }
    if (error != 0) {
        // A refusal is answered, so the client can tell the user; a client of
        // another protocol gets nothing.
        if (error != TQPHello::kUnsupportedProtocol) {
            // One refusal travels under a word of its own, while the other codes are sent as they
            // are. The exception raised below carries the unmapped code in both cases.
            const int32_t word = error == TQPServerNegotiator::kClientWithoutTLS
                                     ? TQPServerNegotiator::kClientWithoutTLSWord
                                     : error;
            TQPHello::send(*m_output, TQPHello::encode(TQPHello::kErrorVersion, word));
        }
        csfail::raise(error, monitor);
    }
    // The reply names the lower of the two versions, while m_version below keeps the number the
    // client sent.
    const int16_t version = std::min<int16_t>(clientVersion, TQPServerNegotiator::kHighestVersion);
    TQPHello::send(*m_output, TQPHello::encode(version, static_cast<int32_t>(reply)));
    m_options = reply;
    m_version = clientVersion;
}

void TQPoverSSLServer::tearDown(CS_Connection* connection) {
    releaseChannel();
    m_tls.shutDown(connection);
}

void TQPoverSSLServer::releaseChannel() {
    // The local counted reference keeps the channel object alive until release() has returned,
    // even if m_channel is dropped meanwhile.
    CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
    if (channel) channel->release();
    m_input = nullptr;
    m_output = nullptr;
}

void TQPoverSSLServer::initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_Connection*> connection = this->connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        connection ? connection->getProgramMonitor() : csfail::processMonitor();
    if (!monitor) monitor = csfail::processMonitor();
    try {
        // The result is not needed here. The call makes a failure to get the library surface
        // inside this try block, before the connection is touched.
        SSLLib::get();
        if (!connection) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        // Once the handshake is marked done, a further call skips it together with the stream swap
        // and the tunnel hello, and goes straight to the connection start.
        if (!m_tls.handshakeDone) {
            handshake(*connection.get());
            m_tls.openStreams(connection.get(), m_input, m_output);
            if (m_helloInTunnel) answerHelloInTunnel(*connection.get());
        }
        TQPServer::initialize(negotiator);
        return;
    } catch (const Exception& e) {
        // Quiet termination still frees the TLS state but travels on unchanged, without kErrFailed
        // being recorded.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) {
            tearDown(connection.get());
            throw;
        }
        monitor = csfail::caught(monitor, 0x40000009u);
    } catch (...) {
        monitor = csfail::caught(monitor, 0x40000009u);
    }
    // The situation is recorded before the teardown, and rethrow comes last because it leaves the
    // function. The connection may be null here, namely when its absence was the failure, so the
    // teardown has to accept null.
    csfail::situation(monitor, 0x40000008u, kErrFailed, nullptr);
    tearDown(connection.get());
    csfail::rethrow(monitor);
}

}  // namespace veltrane
