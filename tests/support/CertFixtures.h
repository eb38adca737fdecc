#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace zvtest {

// One certificate made at run time, its key, and both as PEM files in the
// fixtures' private folder.
struct CertFixture {
    std::string name;
    std::shared_ptr<X509> cert;
    std::shared_ptr<EVP_PKEY> key;
    std::string certFile;  // PEM: the certificate
    std::string keyFile;   // PEM: its private key
    std::string certPem;
};

// What to put into a certificate. Times are days from now.
struct CertSpec {
    std::string name;        // file name stem
    std::string commonName;  // none when empty
    std::string organization = "Zentrova Tests";
    std::vector<std::string> dnsNames;  // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;
    long notBeforeDays = -1;
    long notAfterDays = 30;
    bool selfSigned = false;  // otherwise issued by the test CA
    bool isCA = false;
};

// The certificates of the TLS tests, made once per process with OpenSSL: a test
// CA, a host certificate for "localhost" and 127.0.0.1, an expired one, one for
// another name, a self-signed one and a wildcard one. The files live in a private
// folder removed at exit.
class CertFixtures {
public:
    static CertFixtures& instance();

    const CertFixture& ca() const { return m_ca; }
    const CertFixture& host() const { return m_host; }
    const CertFixture& expired() const { return m_expired; }
    const CertFixture& otherName() const { return m_otherName; }
    const CertFixture& selfSigned() const { return m_selfSigned; }
    const CertFixture& wildcard() const { return m_wildcard; }

    // A further certificate (issued by the test CA unless the spec says otherwise).
    CertFixture make(const CertSpec& spec);

    const std::string& folder() const { return m_folder; }

    // Makes OpenSSL's default verify paths trust the test CA (and no system CA):
    // call before any thread of the test runs.
    void trustTestCA() const;

    ~CertFixtures();
    CertFixtures(const CertFixtures&) = delete;
    CertFixtures& operator=(const CertFixtures&) = delete;

private:
    CertFixtures();

    std::string m_folder;
    CertFixture m_ca;
    CertFixture m_host;
    CertFixture m_expired;
    CertFixture m_otherName;
    CertFixture m_selfSigned;
    CertFixture m_wildcard;
    long m_serial = 1;
};

}  // namespace zvtest
