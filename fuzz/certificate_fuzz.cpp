// A host's certificate as the client judges it: the input is a host name
// choice (first byte) and a DER certificate. The certificate is verified
// against an empty trust store with the client's verification callback
// collecting the errors, the errors are classified, and the host name is
// checked against it. Nothing may crash, read out of bounds or leak.
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "SSLLib.h"
#include "TQPoverSSLClient.h"

namespace {

const char* const kHosts[] = {
    "localhost", "127.0.0.1",    "::1", "www.example.com", "a.b.example.com", "xn--bcher-kva.example",
    "",          "192.168.0.256"};

struct World {
    SSL_CTX* context = nullptr;
    World() {
        veltrane::SSLLib::startup();
        context = SSL_CTX_new(TLS_client_method());
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    World& w = world();
    const std::string host = kHosts[data[0] % (sizeof kHosts / sizeof kHosts[0])];
    const unsigned char* der = data + 1;
    X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(size - 1));
    if (certificate == nullptr) return 0;

    SSL* ssl = w.context != nullptr ? SSL_new(w.context) : nullptr;
    std::vector<int> errors;
    if (ssl != nullptr) SSL_set_ex_data(ssl, veltrane::SSLLib::get()->getErrorIndex(), &errors);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* verifying = X509_STORE_CTX_new();
    if (store != nullptr && verifying != nullptr && ssl != nullptr &&
        X509_STORE_CTX_init(verifying, store, certificate, nullptr) == 1) {
        X509_STORE_CTX_set_ex_data(verifying, SSL_get_ex_data_X509_STORE_CTX_idx(), ssl);
        X509_STORE_CTX_set_verify_cb(verifying, &veltrane::TQPoverSSLClient::verifyCallback);
        X509_verify_cert(verifying);
    }
    veltrane::TQPoverSSLClient::ErrorClasses classes = veltrane::TQPoverSSLClient::classifyErrors(errors);
    (void)classes;
    veltrane::TQPoverSSLClient::nameMatches(certificate, host);

    X509_STORE_CTX_free(verifying);
    X509_STORE_free(store);
    SSL_free(ssl);
    X509_free(certificate);
    return 0;
}
