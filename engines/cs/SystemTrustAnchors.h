#pragma once

#include <openssl/ssl.h>

namespace veltrane {

// The certificate anchors that a TLS client trusts: the system's trust store (the
// distribution's CA bundle and certificate folder), read through OpenSSL's
// default verify paths, which also honour SSL_CERT_FILE and SSL_CERT_DIR.
class SystemTrustAnchors {
public:
    // Makes the context trust the anchors; false when the store could not be read.
    static bool load(SSL_CTX* context);
};

}  // namespace veltrane
