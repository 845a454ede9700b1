#include "store/system_snm.h"

#include <fstream>

#include "store/ini_file.h"
#include "store/text_util.h"

namespace orvex {

namespace {
// Without a readable /etc/resolv.conf the host's resolver asks the local machine, as the
// C library does; lookups never go to a third party the administrator did not name.
constexpr const char* kLocalDnsServer = "127.0.0.1";
}  // namespace

SystemSnm ReadSystemSnm(const std::filesystem::path& root) {
    IniFile ini = IniFile::Load(root / kSystemSnm);
    SystemSnm settings;
    settings.extraDnsServers = ini.Keys("DNS Server");
    settings.useHostDnsServers = ini.Value("Resolver", "HostServers").value_or("Y") != "N";
    if (auto port = StrictToInt(ini.Value("Delivery", "SmtpPort").value_or("")); port && *port > 0 && *port < 65536)
        settings.smtpPort = static_cast<int>(*port);
    settings.requireTls = Trim(ini.Value("Delivery", "RequireTls").value_or("")) == "Y";
    settings.caFile = Trim(ini.Value("Delivery", "CaFile").value_or(""));
    return settings;
}

const std::vector<SystemSnmSection>& SystemSnmSections() {
    static const std::vector<SystemSnmSection> sections = {
        // ReadSystemSnm: the resolver and outbound delivery.
        {"DNS Server", {}},
        {"Resolver", {"HostServers"}},
        {"Delivery", {"SmtpPort", "RequireTls", "CaFile"}},
        // The services' TLS (service/tls/tls_settings.h).
        {"TLS", {"CertificateFile", "KeyFile", "SmtpsPort", "Pop3sPort", "LoginNeedsTls", "LoginBrakeTrusted"}},
        // The domain direct update and the dial backend's script.
        {"Domain Direct", {"Host"}},
        {"Dial", {"Script"}},
        // The web service's systemd unit (service control).
        {"Web", {"Unit"}},
        // Collection of the internet mailboxes over TLS (store/collect/collect_tls.h); the
        // keys of [Collect TLS] are the mailboxes' captions.
        {"Collect", {"CaFile"}},
        {"Collect TLS", {}},
    };
    return sections;
}

std::vector<std::string> DnsServerList(const SystemSnm& settings, const std::filesystem::path& resolvConf) {
    std::vector<std::string> servers;
    if (settings.useHostDnsServers) {
        std::ifstream in(resolvConf);
        if (in) {
            std::string line;
            while (std::getline(in, line)) {
                std::string_view rest = Trim(line);
                if (!StartsWithNoCase(rest, "nameserver ") && !StartsWithNoCase(rest, "nameserver\t")) continue;
                rest = Trim(rest.substr(10));
                if (!rest.empty()) servers.emplace_back(rest.substr(0, rest.find_first_of(" \t#;")));
            }
        } else {
            servers.emplace_back(kLocalDnsServer);
        }
    }
    servers.insert(servers.end(), settings.extraDnsServers.begin(), settings.extraDnsServers.end());
    return servers;
}

}  // namespace orvex
