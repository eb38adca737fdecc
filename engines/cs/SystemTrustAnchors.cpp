/*
 * Points a context at OpenSSL's default verify paths, refusing null.
 */
#include "SystemTrustAnchors.h"

namespace veltrane {

bool SystemTrustAnchors::load(SSL_CTX* context) {
    return context != nullptr && SSL_CTX_set_default_verify_paths(context) == 1;
}

}  // namespace veltrane
