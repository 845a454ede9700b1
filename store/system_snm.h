// System.snm in the install directory: settings outside the database, for the
// administrator and the tests. Its path, the delivery side's sections, and the one list
// of every section and key that some program reads (what `orvexctl check` accepts).
//
//   [DNS Server]
//   192.0.2.53=1          every key is a DNS server: "IP", "IP:port" or "[IPv6]:port"
//   [Resolver]
//   HostServers=N         "N" leaves out the host's own DNS servers (/etc/resolv.conf),
//                         so only the servers above are asked; anything else keeps them
//   [Delivery]
//   SmtpPort=25           TCP port of the outside SMTP servers: mail exchangers, the
//                         relay host and the ISP's servers (25 when absent or not a port)
//   RequireTls=Y          mail through the relay host or an ISP's server leaves only over
//                         STARTTLS with a certificate that verifies and names the host;
//                         otherwise it waits in the queue ("N" or absent: TLS when offered)
//   CaFile=/path/ca.pem   the CA certificates that verification trusts instead of the
//                         system's store (for a private CA)
//   [Milter]
//   rspamd=inet:127.0.0.1:11332 connect=5 command=10 body=30 down=tempfail
//                         every key names a mail filter, asked in file order about
//                         each message: its address (inet:HOST:PORT or unix:PATH), then
//                         optional time-outs in seconds (connecting, each reply, the
//                         reply at the end of the body) and what to do while it cannot
//                         be asked: "tempfail" (answer 451, the default) or "accept"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

inline constexpr const char* kSystemSnm = "System.snm";
inline constexpr int kDefaultSmtpPort = 25;

inline constexpr const char* kMilterSection = "Milter";

struct MilterSettings {
    std::string name, address;
    int connectSeconds = 5, commandSeconds = 10, bodySeconds = 30;
    bool acceptWhenDown = false;  // else answer 4xx while the filter cannot be asked
};

// One [Milter] line; nullopt with the reason in problem when it cannot be read.
std::optional<MilterSettings> ParseMilterLine(std::string_view name, std::string_view value, std::string& problem);

struct SystemSnm {
    std::vector<std::string> extraDnsServers;  // keys of [DNS Server], in file order
    bool useHostDnsServers = true;
    int smtpPort = kDefaultSmtpPort;
    bool requireTls = false;
    std::string caFile;
    std::vector<MilterSettings> milters;          // lines that cannot be read are left out...
    std::vector<std::string> milterProblems;  // ...and said why, for the service's log
};

SystemSnm ReadSystemSnm(const std::filesystem::path& root);

// A section of System.snm and the keys its reader takes.
struct SystemSnmSection {
    const char* name;
    std::vector<const char*> keys;  // empty: any key (the section lists servers)
};

// Every section some program reads, each with its keys. A reader that takes a new section
// or key declares it here, so that `orvexctl check` knows it.
const std::vector<SystemSnmSection>& SystemSnmSections();

// The DNS servers to ask, in order: the host's own (the "nameserver" lines of
// resolvConf) unless switched off, then the extra ones. When the host's list cannot
// be read, the local machine (127.0.0.1) stands in for it.
std::vector<std::string> DnsServerList(const SystemSnm& settings,
                                       const std::filesystem::path& resolvConf = "/etc/resolv.conf");

}  // namespace orvex
