// SPF (RFC 7208): whether a domain's policy allows mail from an address. The whole
// check_host() evaluation within the RFC's limits: at most 10 terms that query DNS
// (include, a, mx, ptr, exists, redirect), at most 2 of those finding nothing, at most
// 10 exchangers per mx term and 10 names per ptr term.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dns/dns_client.h"

namespace orvex {

enum class SpfResult { None, Neutral, Pass, Fail, SoftFail, TempError, PermError };

// "none", "neutral", "pass", "fail", "softfail", "temperror", "permerror".
std::string_view SpfResultName(SpfResult result);

struct SpfVerdict {
    SpfResult result = SpfResult::None;
    std::string record;  // the domain's own SPF record ("" when none)
    std::string reason;  // the term that decided, or what went wrong
};

using DnsQuery = std::function<DnsRecords(const std::string& name, DnsRecordType type)>;

// The SPF result for mail from `ip` whose sender's domain is `domain`. The sender's
// local part, when a macro asks for it, is "postmaster".
SpfVerdict CheckSpf(const DnsQuery& query, const std::string& ip, const std::string& domain);

// The domain's SPF record among its TXT records: the one text starting "v=spf1".
// Found: 0 (none), 1, or more (an error).
struct SpfRecordLookup {
    DnsRecords::Status status = DnsRecords::Status::Failed;
    std::vector<std::string> records;
};
SpfRecordLookup FindSpfRecords(const DnsQuery& query, const std::string& domain);

}  // namespace orvex
