// DNS queries through c-ares, to an explicit list of servers (never the
// resolver library's own configuration): MX lookups, the addresses of a host, and the
// records of one name and type.
#pragma once

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace orvex {

// What one MX query learnt about a domain.
enum class MxStatus {
    Found,      // at least one mail exchanger
    NoRecords,  // the domain exists but names no mail exchanger
    NoDomain,   // NXDOMAIN: the domain does not exist
    NullMx,     // the domain says it takes no mail (a single MX "0 .", RFC 7505)
    Failed,     // server failure, refusal, time-out or a bad answer: try again later
};

// The answer of one MX query. With at least one mail exchanger the hosts are the
// exchanges in order of preference (RFC 5321 5.1; equal preferences in answer order)
// and mxFound is true. Any other answer gives the domain itself as the only host and
// mxFound false; status tells them apart.
struct MxAnswer {
    std::vector<std::string> hosts;
    bool mxFound = false;
    MxStatus status = MxStatus::Failed;
};

// One MX query for domain, recursion desired, to one server ("IP", "IP:port" or
// "[IPv6]:port") over UDP, waiting at most timeout for the answer.
MxAnswer QueryMx(const std::string& server, const std::string& domain, std::chrono::milliseconds timeout,
                 std::stop_token stop = {});

// A host name that no server could resolve; what() names the host and the reason.
class HostNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The addresses of a host, as IP texts: an address literal as it is, else /etc/hosts,
// else A and AAAA records from the servers in order (each waited for at most
// timeout). Throws HostNotFound when there is none, or when stop is requested.
std::vector<std::string> LookupHost(const std::string& host, const std::vector<std::string>& servers,
                                    std::chrono::milliseconds timeout, std::stop_token stop = {});

enum class DnsRecordType { A, AAAA, MX, TXT, PTR };

// What one query found. values: A and AAAA as IP texts, MX as "PREFERENCE HOST", TXT as
// each record's strings joined, PTR as names.
struct DnsRecords {
    enum class Status { Found, NoRecords, NoDomain, Failed } status = Status::Failed;
    std::vector<std::string> values;
    std::string error;  // why, when Failed
};

// One query for the name's records of that type, to the servers in order (each waited
// for at most timeout), recursion desired; never the hosts file.
DnsRecords QueryRecords(const std::vector<std::string>& servers, const std::string& name, DnsRecordType type,
                        std::chrono::milliseconds timeout);

// The name a PTR query for the address asks ("4.3.2.1.in-addr.arpa", the nibbles of an
// IPv6 address under ip6.arpa); "" when address is no IP text.
std::string ReverseName(const std::string& address);

}  // namespace orvex
