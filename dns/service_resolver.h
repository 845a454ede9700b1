// The SMTP service's one resolver. Every host name the service looks up (the mail
// exchangers of a domain and their addresses, the relay and ISP SMTP servers, the ISP's
// POP3 servers, the domain direct host) is asked of the same DNS servers through
// c-ares: those of System.snm's [DNS Server], after the host's own unless [Resolver]
// HostServers=N (see system_snm.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "store/host_lookup.h"

namespace orvex {

// The DNS servers to ask, in order, for the install in root.
std::vector<std::string> ServiceDnsServers(const std::filesystem::path& root);

// Looks a host up at those servers (each waited for at most timeout): an address
// literal as it is, else the hosts file, else A and AAAA records. Throws HostNotFound.
HostLookup ServiceHostLookup(const std::filesystem::path& root,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

}  // namespace orvex
