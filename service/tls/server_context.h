// The OpenSSL context of the services' TLS server side: TLS 1.2 and 1.3 only, forward-
// secret AEAD ciphers, the certificate chain and key of the settings.
#pragma once

#include <asio/ssl.hpp>

#include <memory>

#include "service/tls/tls_settings.h"

namespace orvex::service {

// Null when no certificate is configured. Throws std::runtime_error saying why when
// the key file may be read by every user, or a file cannot be read or does not match.
std::shared_ptr<asio::ssl::context> MakeServerContext(const TlsSettings& settings);

}  // namespace orvex::service
