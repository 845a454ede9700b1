/*
 * Reads the DNS servers from System.snm once, when the lookup function is made. Every call of that
 * function queries that list with the given timeout.
 */
#include "smtp/outbound/service_resolver.h"

#include "smtp/outbound/dns_client.h"
#include "store/system_snm.h"

namespace orvex {

std::vector<std::string> ServiceDnsServers(const std::filesystem::path& root) {
    return DnsServerList(ReadSystemSnm(root));
}

HostLookup ServiceHostLookup(const std::filesystem::path& root, std::chrono::milliseconds timeout) {
    return [servers = ServiceDnsServers(root), timeout](const std::string& host, std::stop_token stop) {
        return LookupHost(host, servers, timeout, stop);
    };
}

}  // namespace orvex
