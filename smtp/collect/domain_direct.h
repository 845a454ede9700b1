// Domain direct update: while the dial-up line is up, tell the domain direct web
// service the office's domain, the link's current address, the web service's port and
// the account password, so that the domain follows the line's changing address.
//
// The web service is the host (host or host:port) set in the install directory's
// System.snm:
//   [Domain Direct]
//   Host=HOST[:PORT]
// There is no built-in host: without one no update is sent.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "store/host_lookup.h"

namespace orvex {

class TvkMailServer;

inline constexpr std::string_view kDomainDirectRefused = "Your domain direct password error";

class DomainDirect {
public:
    struct Settings {
        bool active = false;     // UseDial and UseDD both "Y"
        std::string domain;      // DDUser
        std::string password;    // DDpass, deciphered
        std::string webPort;     // WebPort
        std::string host;        // the web service: host or host:port
    };

    // The [Domain Direct] Host of System.snm in the install directory; "" when unset.
    static std::string HostSetting(const std::filesystem::path& root);

    // lookup resolves the web service's host name (unset: curl's own resolver).
    explicit DomainDirect(Settings settings, HostLookup lookup = {});

    // One update with the given link address (empty when no single dial-up link is up).
    // A reply without "ok", a failed request and a missing host become system events;
    // nothing is thrown. A stop request ends a request under way.
    void Send(std::string_view linkAddress, TvkMailServer& events, std::stop_token stop = {});

    const std::string& LastAddress() const { return lastAddress_; }

private:
    // The CURLOPT_RESOLVE entry "host:port:addresses" for a host name; "" for an address.
    std::string ResolveEntry(std::stop_token stop) const;

    Settings settings_;
    HostLookup lookup_;
    std::string lastAddress_;
    bool missingHostReported_ = false;
};

}  // namespace orvex
