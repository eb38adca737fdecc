/*
 * Starts a client connection inside TLS and settles whether the host's certificate is accepted
 * before the tunnel carries anything else. During the handshake verifyCallback collects
 * verification errors in m_errors and lets it go on; checkCertificate then sorts them and compares
 * the host name, and askUser shows the certificate to the user when something did not hold. Only
 * then are the tunnel's streams installed, the hello negotiated through them and the plain TCP
 * start run on top. Failures are recorded on the monitor, apart from a quiet termination, and the
 * session is torn down before the exception leaves.
 */
#include "TQPoverSSLClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>

#include "CS_Connection.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_Failure.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "PlainSocketImpl.h"
#include "ProtocolNegotiator.h"
#include "SSLEndpoint.h"
#include "SSLLib.h"
#include "SystemTrustAnchors.h"
#include "TQPHello.h"
#include "TQPOptions.h"
#include "Throwable.h"
#include "UTL_String.h"
#include "zvCS_SecurityMsgCourier.h"

namespace veltrane {

namespace {

constexpr uint32_t kModule = CS_MODULE_FRAMEWORK;
constexpr uint32_t kFlagsUserFacing = 0x40000002u;
constexpr uint32_t kFlagsOther = 0x4000000Au;
constexpr uint32_t kFlagsFrame = 0x40000008u;
constexpr uint32_t kFlagsConfirmation = 0x40000004u;

// An empty or unconvertible name becomes an empty string, which nameMatches rejects, so a missing
// host name fails the certificate check.
std::string narrowHost(const std::wstring& host) {
    if (host.empty()) return std::string();
    UTL_String text(host.c_str());
    const char* chars = text.getChars();
    return chars != nullptr ? std::string(chars) : std::string();
}

}  // namespace

TQPoverSSLClient::TQPoverSSLClient(CS_ComponentNode* connection, InputStream* input, OutputStream* output,
                                   uint32_t options, int16_t version, zvCS_SecurityMsgCourier* courier)
    : TQPoverTCPClient(connection, input, output, options, version), m_courier(courier) {}

// The channel goes first because it works on the endpoint's streams. m_errors is cleared last
// because the connection object holds its address until it is freed.
TQPoverSSLClient::~TQPoverSSLClient() {
    releaseChannel();
    m_tls.release();
    m_errors.clear();
}

// The codes are OpenSSL's X509_V_ERR values. Codes 9 to 16 lie between the two ranges and are left
// to isDateError or to the remaining errors.
bool TQPoverSSLClient::isIssuerError(int code) {
    return (code >= 2 && code <= 8) || (code >= 17 && code <= 32);
}

// Codes 14 and 15 are left out, so classifyErrors puts them among the others.
bool TQPoverSSLClient::isDateError(int code) { return (code >= 9 && code <= 13) || code == 16; }

// Sorts the codes into two flags and a list without duplicates. For 10, 20, 10, 62, 62 it clears
// dateValid and issuerValid and leaves 62 once in others.
TQPoverSSLClient::ErrorClasses TQPoverSSLClient::classifyErrors(const std::vector<int>& errors) {
    ErrorClasses classes;
    for (int code : errors) {
        if (isIssuerError(code)) {
            classes.issuerValid = false;
        } else if (isDateError(code)) {
            classes.dateValid = false;
        } else if (std::find(classes.others.begin(), classes.others.end(), code) == classes.others.end()) {
            classes.others.push_back(code);
        }
    }
    return classes;
}

// A literal IP address is compared with the certificate's address entries, and anything else is
// treated as a DNS name. The parsed address bytes serve only to tell the two apart.
bool TQPoverSSLClient::nameMatches(X509* certificate, const std::string& host) {
    if (certificate == nullptr || host.empty()) return false;
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1)
        return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    // The flag rejects patterns whose star covers just part of a label, such as "www*". Comparing
    // with 1 matters because OpenSSL also returns negative values on internal errors.
    return X509_check_host(certificate, host.data(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                           nullptr) == 1;
}

// OpenSSL calls this for each verification step. Returning 1 after noting an error lets the
// handshake finish, so the verdict rests on checkCertificate reading the list afterwards.
// Exceptions become 0 here because they must not pass through the C library's frames.
int TQPoverSSLClient::verifyCallback(int preverify, X509_STORE_CTX* store) {
    if (preverify != 0) return preverify;
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    std::vector<int>* errors = nullptr;
    try {
        if (ssl != nullptr)
            errors = static_cast<std::vector<int>*>(SSL_get_ex_data(ssl, SSLLib::get()->getErrorIndex()));
        // Without its list an error could not be judged: the handshake stops.
        if (errors == nullptr) return 0;
        errors->push_back(X509_STORE_CTX_get_error(store));
    } catch (...) {
        return 0;
    }
    return 1;
}

// Without a certificate the name counts as invalid and the result is false. The courier may be
// null; it only receives the date, issuer and name results for display.
bool TQPoverSSLClient::checkCertificate(const wchar_t* host, zvCS_SecurityMsgCourier* courier) {
    X509* certificate = m_tls.ssl != nullptr ? SSL_get1_peer_certificate(m_tls.ssl) : nullptr;
    // What the handshake's verification ended with counts as well, should the
    // callback have missed it.
    if (m_tls.ssl != nullptr && certificate != nullptr) {
        long result = SSL_get_verify_result(m_tls.ssl);
        if (result != X509_V_OK &&
            std::find(m_errors.begin(), m_errors.end(), static_cast<int>(result)) == m_errors.end())
            m_errors.push_back(static_cast<int>(result));
    }
    const bool nameValid =
        certificate != nullptr && nameMatches(certificate, narrowHost(host != nullptr ? host : L""));
    const ErrorClasses classes = classifyErrors(m_errors);
    if (certificate != nullptr) X509_free(certificate);
    if (courier != nullptr) {
        courier->setDateValid(classes.dateValid);
        courier->setIssuerValid(classes.issuerValid);
        courier->setNameValid(nameValid);
    }
    // Errors outside the issuer and date classes have no courier flag of their own, yet any one of
    // them still makes the check fail.
    return nameValid && classes.issuerValid && classes.dateValid && classes.others.empty();
}

// Each OpenSSL object is stored in m_tls as soon as it is made, so when a later step raises,
// tearDown finds and frees what exists.
void TQPoverSSLClient::handshake(CS_Connection& connection) {
    CS_RCPtr<CS_ProgramMonitor*> monitor = connection.getProgramMonitor();
    m_tls.context = SSL_CTX_new(TLS_client_method());
    if (m_tls.context == nullptr) csfail::raise(kErrNoContext, monitor);
    // A connection object takes its cipher list from the context when it is made.
    SSL_CTX_set_cipher_list(m_tls.context, "ALL");
    m_tls.ssl = SSL_new(m_tls.context);
    if (m_tls.ssl == nullptr) csfail::raise(kErrNoConnectionObject, monitor);
    PlainSocketImpl* socket = SSLEndpoint::plainSocketOf(&connection);
    if (socket == nullptr) csfail::raise(kErrBindSocket, monitor);
    // The descriptor stays in use until the handshake is over, so a close from
    // another thread wakes it and cannot release the descriptor under it.
    SocketDescriptor::Use use(socket->descriptor());
    if (!use || !SSLEndpoint::attachSocket(m_tls.ssl, use.fd())) csfail::raise(kErrBindSocket, monitor);
    SSL_set_connect_state(m_tls.ssl);
    // Must be set before SSL_connect, since verifyCallback stops the handshake when it finds no
    // list. The library keeps only the address, so m_errors has to outlive the connection object.
    SSL_set_ex_data(m_tls.ssl, SSLLib::get()->getErrorIndex(), &m_errors);
    SSL_set_verify(m_tls.ssl, SSL_VERIFY_PEER, &TQPoverSSLClient::verifyCallback);
    // The anchors go into the context's store, which the chain is checked against during
    // SSL_connect, so they must be loaded before that call.
    if (!SystemTrustAnchors::load(m_tls.context)) csfail::raise(kErrAnchors, monitor);
    // SSL_get_error also looks at the thread's error queue, so an old entry could make it
    // misreport this handshake.
    ERR_clear_error();
    int result = SSL_connect(m_tls.ssl);
    if (result <= 0) {
        // Read before the queue is cleared, because the answer depends on what the queue holds.
        int error = SSL_get_error(m_tls.ssl, result);
        ERR_clear_error();
        throw CS_Exception(kErrHandshake, error, monitor);
    }
    // From here shutDown sends a close alert, and initialize will not run the handshake again.
    m_tls.handshakeDone = true;
}

// Returns only when the user answers kProceed. A missing courier, a missing certificate, a warning
// that could not be shown or any other answer raises instead.
void TQPoverSSLClient::askUser(const CS_RCPtr<CS_ProgramMonitor*>& monitor) {
    if (m_courier == nullptr) csfail::raise(kErrNoCourier, monitor);
    X509* certificate = SSL_get1_peer_certificate(m_tls.ssl);
    if (certificate == nullptr) csfail::raise(kErrNoCertificate, monitor);
    FILE* stream = std::tmpfile();
    if (stream == nullptr) {
        X509_free(certificate);
        csfail::raise(kErrNotShown, monitor);
    }
    // Every verification error goes to the user with the printed certificate.
    std::vector<int> shown;
    // The list can hold the same code several times, once per certificate in the chain for
    // example. Codes 20, 10, 20 are printed as 20 and then 10.
    for (int code : m_errors) {
        if (std::find(shown.begin(), shown.end(), code) != shown.end()) continue;
        shown.push_back(code);
        std::fprintf(stream, "Certificate verification error %d: %s\n", code,
                     X509_verify_cert_error_string(code));
    }
    if (!shown.empty()) std::fputc('\n', stream);
    X509_print_fp(stream, certificate);
    std::fflush(stream);
    // The courier reads from the stream's current position, so it has to be put back to the start
    // after printing.
    std::rewind(stream);
    X509_free(certificate);

    // Only an answer given to this warning counts.
    m_courier->setAnswer(zvCS_SecurityMsgCourier::kNoAnswer);
    m_courier->setStream(stream, true);
    const bool warned = m_courier->warn();
    // The stream is taken away from the courier before it is closed, so the courier is not left
    // with a closed file. Both results are judged only after the close, so neither failure leaks
    // it.
    m_courier->setStream(nullptr, true);
    std::fclose(stream);
    if (!warned) csfail::raise(kErrNotShown, monitor);
    if (m_courier->answer() != zvCS_SecurityMsgCourier::kProceed) csfail::raise(kErrRefused, monitor);
}

// The channel must go first because shutDown frees the endpoint whose streams it uses.
void TQPoverSSLClient::tearDown(CS_Connection* connection) {
    releaseChannel();
    m_tls.shutDown(connection);
}

void TQPoverSSLClient::releaseChannel() {
    CS_RCPtr<CS_ConnectionChannel*> channel = m_channel;
    if (channel) channel->release();
    // These may point at the endpoint's streams, which the callers free next.
    m_input = nullptr;
    m_output = nullptr;
}

void TQPoverSSLClient::initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) {
    CS_RCPtr<CS_Connection*> connection = this->connection();
    CS_RCPtr<CS_ProgramMonitor*> monitor =
        connection ? connection->getProgramMonitor() : csfail::processMonitor();
    if (!monitor) monitor = csfail::processMonitor();
    try {
        if (!connection) csfail::raise(CS_ERR_INVALID_STATE, monitor);
        uint32_t options = getOptions();
        const std::wstring host = connection->getHostName();

        bool confirmed = false;
        // Shows the confirmation at most once, and only with a courier and the option bit set. A
        // confirmation that cannot be shown is recorded but does not stop the connection.
        auto confirm = [&](uint32_t word) {
            if (confirmed || m_courier == nullptr || (word & TQPOptions::kTLSConfirmation) == 0) return;
            confirmed = true;
            if (!m_courier->error(host.c_str()))
                csfail::situation(monitor, kFlagsConfirmation, kErrConfirmationNotShown, nullptr);
        };
        // Skipped when the session already finished its handshake; the certificate check, the
        // confirmation and the stream change are skipped with it.
        if (!m_tls.handshakeDone) {
            handshake(*connection.get());
            // askUser throws unless the user agrees, so the streams below are opened only for an
            // accepted certificate.
            if (!checkCertificate(host.c_str(), m_courier)) askUser(monitor);
            confirm(options);
            m_tls.openStreams(connection.get(), m_input, m_output);
        }

        // Inside the tunnel the word names plain TCP; without a clear hello the
        // host answers here.
        if (negotiator) {
            uint8_t reply[TQPHello::kSize] = {};
            uint32_t answered = options;
            int16_t version = m_version;
            // answered and version start as this side's proposal and come back with the host's
            // answer. Both are stored before the plain TCP start runs.
            negotiator->negotiateHello(reply, m_input, m_output,
                                       (options & ~TQPOptions::kTransports) | TQPOptions::kPlainTCP, answered,
                                       version);
            // The message belongs to the certificate check above only: a word
            // answered inside the tunnel shows nothing more.
            m_options = answered;
            m_version = version;
        }
        TQPoverTCPClient::initialize(negotiator);
        return;
    } catch (const CS_Exception& e) {
        const int id = e.getId();
        // These four ids get the user-facing flags; every other CS_Exception is recorded with
        // kFlagsOther.
        const bool userFacing =
            id == kErrRefused || id == kErrNoCourier || id == kErrNotShown || id == kErrHandshake;
        const uint32_t flags = userFacing ? kFlagsUserFacing : kFlagsOther;
        // The returned monitor replaces the current one, so the entries and the rethrow below use
        // the one that holds this record.
        monitor = e.record(flags, kModule, monitor);
        // When the warning could not be shown, the courier's two result values are added as
        // arguments to explain why.
        if (id == kErrNotShown && m_courier != nullptr && monitor) {
            int32_t result = 0;
            int32_t second = 0;
            m_courier->getResult(result, second);
            monitor->recordArgument(flags, kModule, result);
            monitor->recordArgument(flags, kModule, static_cast<uint32_t>(second));
        }
    } catch (const Exception& e) {
        // A quiet termination passes on unchanged after the teardown, with nothing recorded.
        if (e.getId() == CS_ERR_QUIET_TERMINATION) {
            tearDown(connection.get());
            throw;
        }
        csfail::situation(monitor, kFlagsOther, kErrUnexpected, nullptr);
    } catch (...) {
        csfail::situation(monitor, kFlagsOther, kErrUnexpected, nullptr);
    }
    csfail::situation(monitor, kFlagsFrame, kErrFailed, nullptr);
    // The teardown comes before the rethrow because nothing after it would run, and it may still
    // send the close alert while the socket is open.
    tearDown(connection.get());
    csfail::rethrow(monitor);
}

}  // namespace veltrane
