// What a domain publishes in DNS for its mail to be accepted by the large mailbox
// providers: its exchangers and their addresses, the sending address's PTR that resolves
// back, SPF allowing that address, a DKIM key record for each key in use, and DMARC.
// Each check says OK, missing or wrong, and the record to publish when it does not hold.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dns/spf_check.h"

namespace orvex {

struct DomainCheck {
    enum class Status { Ok, Missing, Wrong } status = Status::Ok;
    std::string name;     // "MX", "exchanger address", "PTR", "SPF", "DKIM rsa20261213", "DMARC"
    std::string detail;   // what was found
    std::string publish;  // the record to publish (zone file line), when one would fix it
};

// "OK", "missing" or "wrong".
std::string_view DomainCheckStatusName(DomainCheck::Status status);

// Runs every check for domain. sendingAddress: the address the office's mail leaves
// from; "" takes the first address of the first exchanger. The DKIM keys in use come
// from the install directory in root.
std::vector<DomainCheck> CheckDomainDns(const DnsQuery& query, const std::filesystem::path& root,
                                        const std::string& domain, std::string sendingAddress);

}  // namespace orvex
