// The inbound TLS settings: section [TLS] of System.snm in the install directory.
//
//   [TLS]
//   CertificateFile=tls/orvex.crt   the certificate chain, PEM, server certificate first
//   KeyFile=tls/orvex.key           its private key, PEM; readable by the service's user only
//   SmtpsPort=465                   SMTP with implicit TLS; 0: none
//   Pop3sPort=995                   POP3 with implicit TLS; 0: none
//   ImapsPort=993                   IMAP with implicit TLS; 0: none
//   LoginNeedsTls=N                 Y: AUTH, USER/PASS and IMAP's LOGIN are refused before TLS, except
//                                   from loopback addresses
//   LoginBrakeTrusted=              addresses the login brake never slows (a webmail on
//                                   this host: 127.0.0.1 ::1), blank- or comma-separated;
//                                   none by default
//
// Relative file names are taken from the install directory. Without a certificate file
// there is no TLS: no STARTTLS, no STLS, no implicit-TLS ports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::service {

struct TlsSettings {
    std::filesystem::path certificateFile;  // empty: no TLS
    std::filesystem::path keyFile;
    std::uint16_t smtpsPort = 465;
    std::uint16_t pop3sPort = 995;
    std::uint16_t imapsPort = 993;
    bool loginNeedsTls = false;
    std::vector<std::string> loginBrakeTrusted;

    bool HasCertificate() const { return !certificateFile.empty(); }
};

// Reads [TLS] of root's System.snm. Throws std::runtime_error for a port that is no
// TCP port, a trusted address that is no IP address, a certificate without a key file, or
// LoginNeedsTls=Y without a certificate.
TlsSettings ReadTlsSettings(const std::filesystem::path& root);

}  // namespace orvex::service
