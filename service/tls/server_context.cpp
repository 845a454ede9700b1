/*
 * Builds the TLS server context from TlsSettings. It checks the key file's mode, allows only TLS
 * 1.2 and up, with forward-secret AEAD suites for 1.2, loads the certificate chain and the key,
 * and checks that they match. Every failure throws std::runtime_error naming the file; without a
 * certificate it returns null and no context is made.
 */
#include "service/tls/server_context.h"

#include <openssl/ssl.h>
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace orvex::service {

namespace {
// TLS 1.2's forward-secret AEAD suites; TLS 1.3 brings its own (all AEAD).
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";

// stat follows symlinks. Reading by others is refused, reading by the group is allowed, and
// writing by group or others is refused: 0640 passes, 0644 fails on reading, 0660 fails on
// writing.
void CheckKeyFileMode(const std::filesystem::path& keyFile) {
    struct stat info {};
    if (stat(keyFile.c_str(), &info) != 0)
        throw std::runtime_error("TLS key file " + keyFile.string() + " cannot be read");
    char mode[8];
    // Prints the permission bits, special bits included, as four octal digits, such as "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (info.st_mode & S_IROTH)
        throw std::runtime_error("TLS key file " + keyFile.string() + " is readable by every user (mode " + mode +
                                 "); make it readable by the service's user only (chmod 600)");
    // Whoever may write the key may put in one of their own.
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        throw std::runtime_error("TLS key file " + keyFile.string() + " is writable by other users (mode " + mode +
                                 "); make it writable by its owner only (chmod 600)");
}

// Runs one step of loading; a failure names the file and OpenSSL's reason.
template <typename Step>
void Load(const std::string& what, const std::filesystem::path& file, Step step) {
    // The asio overloads that take an error_code report through it instead of throwing.
    std::error_code ec;
    step(ec);
    if (ec) throw std::runtime_error("cannot use " + what + " " + file.string() + ": " + ec.message());
}
}  // namespace

std::shared_ptr<asio::ssl::context> MakeServerContext(const TlsSettings& settings) {
    if (!settings.HasCertificate()) return nullptr;
    CheckKeyFileMode(settings.keyFile);
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    // TLS 1.0 and 1.1 handshakes are refused.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression |
                         asio::ssl::context::single_dh_use | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    // This list governs TLS 1.2 only; the TLS 1.3 suites are set separately.
    if (SSL_CTX_set_cipher_list(native, kTls12Ciphers) != 1) throw std::runtime_error("TLS cipher list refused");
    // Finite-field DHE takes OpenSSL's own group matched to the key's strength.
    SSL_CTX_set_dh_auto(native, 1);
    Load("the TLS certificate file", settings.certificateFile,
         [&](std::error_code& ec) { context->use_certificate_chain_file(settings.certificateFile.string(), ec); });
    Load("the TLS key file", settings.keyFile, [&](std::error_code& ec) {
        context->use_private_key_file(settings.keyFile.string(), asio::ssl::context::pem, ec);
    });
    // Fails when the loaded key does not belong to the certificate's public key.
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("TLS key file " + settings.keyFile.string() + " does not match the certificate " +
                                 settings.certificateFile.string());
    return context;
}

}  // namespace orvex::service
