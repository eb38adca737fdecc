/*
 * Creates the keys and X.509 certificates for TLS tests with OpenSSL and writes them as PEM files
 * into a temporary folder. The constructor makes the test CA first and then the certificates it
 * issues, along with a self-signed one. All of them pass through make(), which fills in the
 * fields, adds the extensions, signs and saves. A failed check throws, so a broken fixture stops a
 * test early rather than confusing its result.
 */
#include "CertFixtures.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zvtest {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("certificate fixture: ") + what);
}

std::shared_ptr<EVP_PKEY> makeKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The context gives OpenSSL the subject and issuer certificates, from which values such as "hash"
// and "keyid:always" are computed. The subject's public key must therefore be set before this is
// called.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext() stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(ext);
}

std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
    // freed.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    check(out.good(), "write");
}

std::string keyPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

CertFixtures& CertFixtures::instance() {
    // Built on first use, once even when threads race for it, and destroyed at exit, which removes
    // the folder.
    static CertFixtures fixtures;
    return fixtures;
}

CertFixtures::CertFixtures() {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/zv-certs-XXXXXX";
    const char* made = mkdtemp(pattern);
    check(made != nullptr, "folder");
    m_folder = made;
    ::mkdir((m_folder + "/nocerts").c_str(), 0700);

    CertSpec ca;
    ca.name = "ca";
    ca.commonName = "Zentrova Test CA";
    ca.selfSigned = true;
    ca.isCA = true;
    ca.notAfterDays = 365;
    // Must come before the certificates that are not self-signed, since make() signs those with
    // this key.
    m_ca = make(ca);

    CertSpec host;
    host.name = "host";
    host.commonName = "localhost";
    host.dnsNames = {"localhost"};
    host.ipAddresses = {"127.0.0.1"};
    m_host = make(host);

    // A copy of the host's spec, so the names still match and only the dates are wrong: valid from
    // 30 days ago until yesterday.
    CertSpec expired = host;
    expired.name = "expired";
    expired.notBeforeDays = -30;
    expired.notAfterDays = -1;
    m_expired = make(expired);

    CertSpec other;
    other.name = "other";
    other.commonName = "other.zentrova.test";
    other.dnsNames = {"other.zentrova.test"};
    m_otherName = make(other);

    // Keeps the host's names, so a failed verification comes from the missing trust and not from a
    // name mismatch.
    CertSpec self = host;
    self.name = "selfsigned";
    self.selfSigned = true;
    m_selfSigned = make(self);

    CertSpec wildcard;
    wildcard.name = "wildcard";
    wildcard.commonName = "*.zentrova.test";
    wildcard.dnsNames = {"*.zentrova.test"};
    m_wildcard = make(wildcard);
}

CertFixtures::~CertFixtures() {
    // The overload with an error code doesn't throw on a failed removal, which matters in a
    // destructor.
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

CertFixture CertFixtures::make(const CertSpec& spec) {
    CertFixture fixture;
    fixture.name = spec.name;
    fixture.key = makeKey();

    X509* cert = X509_new();
    check(cert != nullptr, "certificate");
    fixture.cert = std::shared_ptr<X509>(cert, X509_free);
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), m_serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), spec.notBeforeDays * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), spec.notAfterDays * 86400L);
    X509_NAME* subject = X509_get_subject_name(cert);
    if (!spec.organization.empty()) {
        X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(spec.organization.c_str()), -1, -1,
                                   0);
    }
    if (!spec.commonName.empty()) {
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1,
                                   0);
    }
    check(X509_set_pubkey(cert, fixture.key.get()) == 1, "public key");

    // A self-signed certificate is its own issuer. For the others the CA has to exist already, and
    // the check below throws if it doesn't.
    X509* issuer = spec.selfSigned ? cert : m_ca.cert.get();
    EVP_PKEY* signer = spec.selfSigned ? fixture.key.get() : m_ca.key.get();
    check(issuer != nullptr && signer != nullptr, "issuer");
    X509_set_issuer_name(cert, X509_get_subject_name(issuer));

    // Added before the authority identifier, following the public key from which the hash is
    // taken.
    addExtension(cert, issuer, NID_subject_key_identifier, "hash");
    if (!spec.selfSigned) addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always");
    if (spec.isCA) {
        addExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
    }
    std::string names;
    for (const std::string& dns : spec.dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const std::string& ip : spec.ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    if (!names.empty()) addExtension(cert, issuer, NID_subject_alt_name, names);

    // Signed last, because the signature covers every field and extension set above.
    check(X509_sign(cert, signer, EVP_sha256()) > 0, "signature");

    fixture.certPem = pemOf(cert);
    fixture.certFile = m_folder + "/" + spec.name + ".pem";
    fixture.keyFile = m_folder + "/" + spec.name + ".key";
    writeFile(fixture.certFile, fixture.certPem);
    writeFile(fixture.keyFile, keyPem(fixture.key.get()));
    ::chmod(fixture.keyFile.c_str(), 0600);
    return fixture;
}

void CertFixtures::trustTestCA() const {
    // The final 1 overwrites a value already in the environment. The empty nocerts folder takes
    // the place of the default certificate directory.
    setenv("SSL_CERT_FILE", m_ca.certFile.c_str(), 1);
    setenv("SSL_CERT_DIR", (m_folder + "/nocerts").c_str(), 1);
}

}  // namespace zvtest
