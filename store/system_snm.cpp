/*
 * Reads System.snm under an install root into a SystemSnm, keeping defaults wherever a key is
 * missing or unusable. Each [Milter] value is parsed into filter settings, and unreadable lines
 * are collected as messages rather than failing the read. SystemSnmSections is the fixed catalogue
 * of sections and keys. DnsServerList merges the host's resolv.conf nameservers with the
 * configured extras.
 */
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

std::optional<MilterSettings> ParseMilterLine(std::string_view name, std::string_view value, std::string& problem) {
    MilterSettings filter;
    filter.name = std::string(Trim(name));
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos < value.size();) {
        auto start = value.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        auto end = value.find_first_of(" \t", start);
        words.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        pos = end == std::string_view::npos ? value.size() : end;
    }
    if (words.empty() || !(StartsWithNoCase(words[0], "inet:") || StartsWithNoCase(words[0], "inet6:") ||
                           StartsWithNoCase(words[0], "unix:"))) {
        problem = "milter " + filter.name + ": the address is inet:HOST:PORT or unix:PATH";
        return std::nullopt;
    }
    filter.address = std::string(words[0]);
    for (std::size_t i = 1; i < words.size(); ++i) {
        auto eq = words[i].find('=');
        std::string_view key = words[i].substr(0, eq);
        // A word with no '=' gets an empty setting, so "body" alone fails the number check below.
        std::string_view setting = eq == std::string_view::npos ? std::string_view() : words[i].substr(eq + 1);
        // down with any other value falls through: no timer matches it, so the line is rejected.
        if (EqualsNoCase(key, "down") && (setting == "accept" || setting == "tempfail")) {
            filter.acceptWhenDown = setting == "accept";
            continue;
        }
        int* seconds = EqualsNoCase(key, "connect")   ? &filter.connectSeconds
                       : EqualsNoCase(key, "command") ? &filter.commandSeconds
                       : EqualsNoCase(key, "body")    ? &filter.bodySeconds
                                                      : nullptr;
        auto number = StrictToInt(setting);
        // A key that matches no timer, or a value that is not a whole number from 1 to 3600, fails
        // the whole line; connect=0 and body=5s are both rejected.
        if (!seconds || !number || *number < 1 || *number > 3600) {
            problem = "milter " + filter.name + ": '" + std::string(words[i]) +
                      "' is none of connect=S, command=S, body=S (1..3600), down=accept|tempfail";
            return std::nullopt;
        }
        *seconds = static_cast<int>(*number);
    }
    return filter;
}

SystemSnm ReadSystemSnm(const std::filesystem::path& root) {
    IniFile ini = IniFile::Load(root / kSystemSnm);
    SystemSnm settings;
    settings.extraDnsServers = ini.Keys("DNS Server");
    // Only the exact value "N" turns the host servers off; it is neither trimmed nor case-folded.
    settings.useHostDnsServers = ini.Value("Resolver", "HostServers").value_or("Y") != "N";
    // A missing or non-numeric value, or one outside 1..65535, keeps the default 25.
    if (auto port = StrictToInt(ini.Value("Delivery", "SmtpPort").value_or("")); port && *port > 0 && *port < 65536)
        settings.smtpPort = static_cast<int>(*port);
    // Unlike HostServers, this value is trimmed, and only "Y" switches it on.
    settings.requireTls = Trim(ini.Value("Delivery", "RequireTls").value_or("")) == "Y";
    settings.caFile = Trim(ini.Value("Delivery", "CaFile").value_or(""));
    for (const auto& name : ini.Keys(kMilterSection)) {
        std::string problem;
        // A bad line is reported and left out; the other filters still load.
        if (auto filter = ParseMilterLine(name, ini.Value(kMilterSection, name).value_or(""), problem))
            settings.milters.push_back(std::move(*filter));
        else
            settings.milterProblems.push_back(std::move(problem));
    }
    return settings;
}

const std::vector<SystemSnmSection>& SystemSnmSections() {
    static const std::vector<SystemSnmSection> sections = {
        // ReadSystemSnm: the resolver and outbound delivery.
        {"DNS Server", {}},
        {"Resolver", {"HostServers"}},
        {"Delivery", {"SmtpPort", "RequireTls", "CaFile"}},
        // The services' TLS (service/tls/tls_settings.h).
        {"TLS", {"CertificateFile", "KeyFile", "SmtpsPort", "Pop3sPort", "ImapsPort", "LoginNeedsTls", "LoginBrakeTrusted"}},
        // The domain direct update and the dial backend's script.
        {"Domain Direct", {"Host"}},
        {"Dial", {"Script"}},
        // The web service's systemd unit (service control).
        {"Web", {"Unit"}},
        // The SMTP service's mail filters: every key names one (ReadSystemSnm).
        {kMilterSection, {}},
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
                // Only the keyword followed by a blank counts, so "nameservers" and a bare
                // "nameserver" are skipped.
                if (!StartsWithNoCase(rest, "nameserver ") && !StartsWithNoCase(rest, "nameserver\t")) continue;
                rest = Trim(rest.substr(10));
                if (!rest.empty()) servers.emplace_back(rest.substr(0, rest.find_first_of(" \t#;")));
            }
        } else {
            // Only an unreadable file brings in the local server; a readable file without
            // nameserver lines leaves the host list empty.
            servers.emplace_back(kLocalDnsServer);
        }
    }
    // The extras always follow, even when the host servers are off.
    servers.insert(servers.end(), settings.extraDnsServers.begin(), settings.extraDnsServers.end());
    return servers;
}

}  // namespace orvex
