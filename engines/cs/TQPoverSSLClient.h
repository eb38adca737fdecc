#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TQPTLSSession.h"
#include "TQPoverTCPClient.h"

class CS_ProgramMonitor;
class zvCS_SecurityMsgCourier;

namespace veltrane {

// The client handler of a TLS connection: runs the TLS handshake on the
// connection's socket trusting the system's anchors, judges the host's
// certificate (issuer, dates, host name), asks the user through the courier when
// it is not in order, puts the TLS streams in place of the socket streams, says
// hello inside the tunnel when that did not happen in the clear, and finishes
// with the plain-TCP handler's initialize (the connection start).
//
// The check fails closed: every verification error counts, the host name is
// matched as RFC 6125 says (subjectAltName first; a wildcard only as the whole
// leftmost label), and the connection goes on after a warning only when the
// user's answer is explicitly "proceed".
class TQPoverSSLClient : public TQPoverTCPClient {
public:
    enum : int {
        kErrFailed = 11141,
        kErrUnexpected = 11142,
        kErrRefused = 11143,
        kErrNoCourier = 11145,
        kErrNotShown = 11146,
        kErrNoCertificate = 11147,
        kErrHandshake = 11148,
        kErrNoContext = 11149,
        kErrBindSocket = 11150,
        kErrNoConnectionObject = 11151,
        kErrConfirmationNotShown = 11164,
        kErrAnchors = 11168,
    };

    // The courier is not owned and may be absent.
    TQPoverSSLClient(CS_ComponentNode* connection, InputStream* input, OutputStream* output, uint32_t options,
                     int16_t version, zvCS_SecurityMsgCourier* courier);
    ~TQPoverSSLClient() override;

    void initialize(const CS_RCPtr<ProtocolNegotiator*>& negotiator) override;

    // OpenSSL's verification callback: collects each error in the connection
    // object's list and lets the handshake go on, so that the check decides.
    static int verifyCallback(int preverify, X509_STORE_CTX* store);
    // Judges the host's certificate and stores the three results in the courier.
    bool checkCertificate(const wchar_t* host, zvCS_SecurityMsgCourier* courier);

    // What the verification errors say, by class.
    struct ErrorClasses {
        bool issuerValid = true;
        bool dateValid = true;
        // Errors of neither class; they fail the check too.
        std::vector<int> others;
    };
    static ErrorClasses classifyErrors(const std::vector<int>& errors);
    static bool isIssuerError(int code);
    static bool isDateError(int code);
    // The certificate names the host: an IP address against its IP entries, a name
    // through X509_check_host.
    static bool nameMatches(X509* certificate, const std::string& host);

    SSL* getSSL() const { return m_tls.ssl; }
    const std::vector<int>& getVerificationErrors() const { return m_errors; }

private:
    void handshake(CS_Connection& connection);
    // The certificate check failed: the user decides.
    void askUser(const CS_RCPtr<CS_ProgramMonitor*>& monitor);
    // Frees what initialize made, after a failure.
    void tearDown(CS_Connection* connection);
    // The channel and the streams above the endpoint go first: nothing may reach
    // the endpoint once it is gone.
    void releaseChannel();

    TQPTLSSession m_tls;
    std::vector<int> m_errors;
    zvCS_SecurityMsgCourier* m_courier;
};

}  // namespace veltrane
