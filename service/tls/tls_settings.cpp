/*
 * Turns [TLS] of System.snm into TlsSettings: file names are resolved against the install root,
 * ports must fit 0 to 65535, trusted login-brake entries must be IP addresses, and settings that
 * could not serve throw.
 */
#include "service/tls/tls_settings.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <sstream>
#include <stdexcept>

#include "store/ini_file.h"
#include "store/system_snm.h"
#include "store/text_util.h"

namespace orvex::service {

namespace {
constexpr std::string_view kSection = "TLS";

std::uint16_t Port(const IniFile& ini, std::string_view key, std::uint16_t fallback) {
    auto text = ini.Value(kSection, key);
    // A missing or blank key keeps the default, so "SmtpsPort=" still gives 465; "SmtpsPort=abc"
    // or "SmtpsPort=70000" throws.
    if (!text || Trim(*text).empty()) return fallback;
    auto port = StrictToInt(Trim(*text));
    if (!port || *port < 0 || *port > 65535)
        throw std::runtime_error("[TLS] " + std::string(key) + "=" + *text + " in System.snm is no TCP port");
    return static_cast<std::uint16_t>(*port);
}

std::filesystem::path File(const IniFile& ini, std::string_view key, const std::filesystem::path& root) {
    std::string name(Trim(ini.Value(kSection, key).value_or("")));
    if (name.empty()) return {};
    std::filesystem::path path(name);
    // Example: root /opt/orvex and tls/orvex.crt give /opt/orvex/tls/orvex.crt; an absolute name
    // is kept as it is.
    return path.is_absolute() ? path : root / path;
}
}  // namespace

TlsSettings ReadTlsSettings(const std::filesystem::path& root) {
    IniFile ini = IniFile::Load(root / kSystemSnm);
    TlsSettings settings;
    settings.certificateFile = File(ini, "CertificateFile", root);
    settings.keyFile = File(ini, "KeyFile", root);
    settings.smtpsPort = Port(ini, "SmtpsPort", settings.smtpsPort);
    settings.pop3sPort = Port(ini, "Pop3sPort", settings.pop3sPort);
    settings.imapsPort = Port(ini, "ImapsPort", settings.imapsPort);
    // Only Y or y, surrounding blanks aside, turns it on; a missing key or any other value means
    // N.
    settings.loginNeedsTls = EqualsNoCase(Trim(ini.Value(kSection, "LoginNeedsTls").value_or("N")), "Y");
    std::string trusted = ini.Value(kSection, "LoginBrakeTrusted").value_or("");
    std::replace(trusted.begin(), trusted.end(), ',', ' ');
    std::istringstream addresses(trusted);
    for (std::string address; addresses >> address;) {
        asio::error_code ec;
        // Each address is only checked; the text is stored as it was written.
        asio::ip::make_address(address, ec);
        if (ec)
            throw std::runtime_error("[TLS] LoginBrakeTrusted in System.snm: " + address + " is no IP address");
        settings.loginBrakeTrusted.push_back(address);
    }
    // Without TLS no login could ever be made from outside: say so at the start.
    if (settings.loginNeedsTls && !settings.HasCertificate())
        throw std::runtime_error("[TLS] LoginNeedsTls=Y in System.snm needs CertificateFile and KeyFile: "
                                 "without TLS no client outside this machine could log in");
    if (settings.HasCertificate() && settings.keyFile.empty())
        throw std::runtime_error("[TLS] CertificateFile is set in System.snm, but KeyFile is not");
    return settings;
}

}  // namespace orvex::service
