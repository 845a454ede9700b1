/*
 * Runs a domain's DNS checks in a fixed order, and each step appends one or more DomainCheck
 * results: MX first, then one check per exchanger's addresses, then PTR and SPF for the sending
 * address, then one check per DKIM key of the domain, then DMARC. Every DNS question goes through
 * the caller's DnsQuery. When no sending address is given, it comes from the exchangers' lookups,
 * so the MX step must run before the PTR and SPF steps. A failed lookup marks its check wrong and
 * an empty answer marks it missing. Most non-OK results carry a zone-file line to publish.
 */
#include "dns/domain_check.h"

#include <algorithm>

#include "store/dkim_keys.h"
#include "store/text_util.h"

namespace orvex {

namespace {

using Status = DomainCheck::Status;

// Any text containing a colon is taken as IPv6. The address is not validated here; the result only
// chooses between A/ip4 and AAAA/ip6.
bool IsIpv4(const std::string& ip) { return ip.find(':') == std::string::npos; }

// Cuts the text into quoted pieces of at most 255 characters, the size of one DNS
// character-string. For example, 300 characters give a 255-character string, then a space, then a
// 45-character string.
std::string Quoted(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size(); at += 255) out += (at ? " \"" : "\"") + std::string(text.substr(at, 255)) + "\"";
    return out;
}

std::string LookupFailure(const std::string& name, const DnsRecords& records) {
    return "cannot look up " + name + ": " + records.error;
}

// The tags of a tag=value record ("v=DKIM1; k=rsa; p=..."), names in lower case,
// values without white space.
std::vector<std::pair<std::string, std::string>> Tags(std::string_view record) {
    std::vector<std::pair<std::string, std::string>> tags;
    size_t pos = 0;
    // Splits on ';' only, and a piece without '=' is dropped. The loop runs while pos is at most
    // the size, so the piece after a trailing ';' is also looked at; it is empty and gets dropped.
    while (pos <= record.size()) {
        size_t end = record.find(';', pos);
        if (end == std::string_view::npos) end = record.size();
        std::string_view tag = record.substr(pos, end - pos);
        if (size_t eq = tag.find('='); eq != std::string_view::npos) {
            std::string value;
            // All white space is removed from the value, so a key split over several TXT strings
            // or lines compares equal to the unbroken one.
            for (char c : tag.substr(eq + 1))
                if (c != ' ' && c != '\t' && c != '\r' && c != '\n') value += c;
            tags.emplace_back(ToLower(Trim(tag.substr(0, eq))), value);
        }
        pos = end + 1;
    }
    return tags;
}

// Returns the first tag of that name. An empty value and a missing tag both give "", and callers
// cannot tell them apart.
std::string Tag(std::string_view record, std::string_view name) {
    for (auto& [tag, value] : Tags(record))
        if (tag == name) return value;
    return {};
}

// Collects the A answers, then the AAAA answers. A failed or empty query adds nothing, so a lookup
// failure here reads as having no address.
std::vector<std::string> Addresses(const DnsQuery& query, const std::string& host) {
    std::vector<std::string> out;
    for (auto type : {DnsRecordType::A, DnsRecordType::AAAA})
        for (auto& value : query(host, type).values) out.push_back(std::move(value));
    return out;
}

}  // namespace

std::string_view DomainCheckStatusName(Status status) {
    return status == Status::Ok ? "OK" : status == Status::Missing ? "missing" : "wrong";
}

std::vector<DomainCheck> CheckDomainDns(const DnsQuery& query, const std::filesystem::path& root,
                                        const std::string& domainName, std::string ip) {
    // The domain is trimmed and lower-cased, so record names and the comparison with each DKIM key
    // file's domain do not depend on how it was typed.
    std::string domain = ToLower(Trim(domainName));
    std::string mailHost = "mail." + domain;
    std::vector<DomainCheck> out;

    // MX and the exchangers' addresses.
    DnsRecords mx = query(domain, DnsRecordType::MX);
    std::vector<std::pair<int, std::string>> exchangers;
    // Each MX value is "PREFERENCE HOST". The pairs sort by preference and then by host name, so
    // "20 b" and "10 a" end up as 10 a, 20 b.
    for (const auto& value : mx.values) {
        size_t space = value.find(' ');
        exchangers.emplace_back(std::atoi(value.substr(0, space).c_str()), ToLower(Trim(value.substr(space + 1))));
    }
    std::stable_sort(exchangers.begin(), exchangers.end());
    DomainCheck mxCheck{Status::Ok, "MX", "", ""};
    std::string mxPublish = domain + ". IN MX 10 " + mailHost + ".";
    if (mx.status == DnsRecords::Status::Failed) {
        mxCheck = {Status::Wrong, "MX", LookupFailure(domain, mx), mxPublish};
    } else if (exchangers.empty()) {
        mxCheck = {Status::Missing, "MX", domain + " names no mail exchanger", mxPublish};
    } else if (exchangers.size() == 1 && exchangers[0].second.empty()) {
        mxCheck = {Status::Wrong, "MX", domain + " says it takes no mail (null MX)", mxPublish};
        exchangers.clear();
    } else {
        for (const auto& [preference, host] : exchangers)
            mxCheck.detail += (mxCheck.detail.empty() ? "" : ", ") + std::to_string(preference) + " " + host;
    }
    out.push_back(mxCheck);

    std::vector<std::string> firstAddresses;
    for (const auto& [preference, host] : exchangers) {
        std::vector<std::string> addresses = Addresses(query, host);
        // Keeps the addresses of the first exchanger that has any, not necessarily the first
        // exchanger. They supply the sending address below when the caller gave none.
        if (firstAddresses.empty()) firstAddresses = addresses;
        DomainCheck check{Status::Ok, "exchanger " + host, "", ""};
        if (addresses.empty()) {
            check.status = Status::Missing;
            check.detail = host + " has no A or AAAA record";
            // A record to publish is offered only when a sending address was given, since that is
            // the address the record would hold.
            if (!ip.empty()) check.publish = host + ". IN " + (IsIpv4(ip) ? "A " : "AAAA ") + ip;
        } else {
            for (const auto& a : addresses) check.detail += (check.detail.empty() ? "" : ", ") + a;
        }
        out.push_back(check);
    }

    if (ip.empty() && !firstAddresses.empty()) ip = firstAddresses.front();
    if (ip.empty()) {
        out.push_back({Status::Missing, "sending address", "no address to check: give --ip ADDRESS", ""});
    } else {
        // PTR, and whether its name resolves back to the address.
        std::string reverse = ReverseName(ip);
        DnsRecords ptr = query(reverse, DnsRecordType::PTR);
        DomainCheck check{Status::Ok, "PTR " + ip, "", ""};
        std::string ptrPublish = reverse + ". IN PTR " + mailHost + ".  (set by the address's owner, often the ISP)";
        if (ptr.status == DnsRecords::Status::Failed) {
            check = {Status::Wrong, check.name, LookupFailure(reverse, ptr), ptrPublish};
        } else if (ptr.values.empty()) {
            check = {Status::Missing, check.name, ip + " has no PTR record", ptrPublish};
        } else {
            std::string confirmed;
            for (const auto& name : ptr.values) {
                auto back = Addresses(query, name);
                if (std::find(back.begin(), back.end(), ip) != back.end()) {
                    confirmed = name;
                    break;
                }
            }
            if (!confirmed.empty()) {
                check.detail = ip + " -> " + confirmed + " -> " + ip;
            } else {
                check.status = Status::Wrong;
                check.detail = ip + " -> " + ptr.values.front() + ", which does not resolve back to " + ip;
                // The suggested record gives the first PTR name an address record pointing back at
                // the sending address.
                check.publish = ptr.values.front() + ". IN " + (IsIpv4(ip) ? "A " : "AAAA ") + ip;
            }
        }
        out.push_back(check);

        // SPF.
        std::string mechanism = (IsIpv4(ip) ? "ip4:" : "ip6:") + ip;
        SpfRecordLookup spf = FindSpfRecords(query, domain);
        DomainCheck spfCheck{Status::Ok, "SPF", "", ""};
        if (spf.status == DnsRecords::Status::Failed) {
            spfCheck = {Status::Wrong, "SPF", "cannot look up the TXT records of " + domain, ""};
        } else if (spf.records.empty()) {
            spfCheck = {Status::Missing, "SPF", domain + " has no SPF record",
                        domain + ". IN TXT " + Quoted("v=spf1 mx " + mechanism + " ~all")};
        } else if (spf.records.size() > 1) {
            spfCheck = {Status::Wrong, "SPF", domain + " has " + std::to_string(spf.records.size()) +
                                                  " SPF records; there must be one",
                        domain + ". IN TXT " + Quoted(spf.records.front())};
        } else {
            // CheckSpf repeats the TXT lookup through the same query and evaluates the record
            // fully, includes and redirects included.
            SpfVerdict verdict = CheckSpf(query, ip, domain);
            std::string record = spf.records.front();
            spfCheck.detail = "\"" + record + "\": " + std::string(SpfResultName(verdict.result)) + " for " + ip +
                              " (" + verdict.reason + ")";
            if (verdict.result != SpfResult::Pass) {
                spfCheck.status = Status::Wrong;
                std::string fixed = "v=spf1 " + mechanism + record.substr(std::min<size_t>(record.size(), 6));
                spfCheck.publish = domain + ". IN TXT " + Quoted(fixed);
            }
        }
        out.push_back(spfCheck);
    }

    // DKIM: each key in use.
    bool anyKey = false;
    // Only key files for this domain count. A key that cannot be loaded gives a wrong check
    // carrying the error text, and the loop goes on to the next key.
    for (const auto& file : DkimKeysInUse(root)) {
        if (file.domain != domain) continue;
        anyKey = true;
        std::string name = DkimRecordName(file);
        DomainCheck check{Status::Ok, "DKIM " + file.selector, "", ""};
        std::string ours;
        try {
            DkimPrivateKey key = LoadDkimKey(file);
            ours = DkimPublicKeyData(key, file.algorithm);
            check.publish = DkimZoneLine(file, DkimKeyRecord(key, file.algorithm));
        } catch (const std::exception& e) {
            out.push_back({Status::Wrong, check.name, e.what(), ""});
            continue;
        }
        DnsRecords txt = query(name, DnsRecordType::TXT);
        std::vector<std::string> published;
        for (const auto& record : txt.values)
            if (!Tag(record, "p").empty() || Tag(record, "v") == "DKIM1") published.push_back(Tag(record, "p"));
        if (txt.status == DnsRecords::Status::Failed) {
            check.status = Status::Wrong;
            check.detail = LookupFailure(name, txt);
        } else if (published.empty()) {
            check.status = Status::Missing;
            check.detail = name + " has no key record";
        } else if (published.size() == 1 && published.front() == ours) {
            check.detail = name + " publishes this install's " + std::string(DkimAlgorithmName(file.algorithm)) + " key";
            check.publish.clear();
        } else {
            check.status = Status::Wrong;
            check.detail = name + " publishes another key than this install's";
        }
        out.push_back(check);
    }
    // With no key file for the domain, a single missing check is added that names the command that
    // makes a key.
    if (!anyKey)
        out.push_back({Status::Missing, "DKIM", domain + " has no signing key: orvexctl dkim keygen " + domain, ""});

    // DMARC.
    std::string dmarcName = "_dmarc." + domain;
    std::string dmarcPublish = dmarcName + ". IN TXT " + Quoted("v=DMARC1; p=none; rua=mailto:postmaster@" + domain);
    DnsRecords dmarc = query(dmarcName, DnsRecordType::TXT);
    std::vector<std::string> policies;
    // A DMARC record is any TXT text that starts with v=DMARC1, in any case, after trimming. Other
    // TXT records at that name are ignored.
    for (const auto& record : dmarc.values)
        if (ToLower(Trim(record)).starts_with("v=dmarc1")) policies.push_back(record);
    DomainCheck dmarcCheck{Status::Ok, "DMARC", "", ""};
    if (dmarc.status == DnsRecords::Status::Failed) {
        dmarcCheck = {Status::Wrong, "DMARC", LookupFailure(dmarcName, dmarc), dmarcPublish};
    } else if (policies.empty()) {
        dmarcCheck = {Status::Missing, "DMARC", dmarcName + " has no DMARC record", dmarcPublish};
    } else if (policies.size() > 1) {
        dmarcCheck = {Status::Wrong, "DMARC", dmarcName + " has more than one DMARC record", dmarcPublish};
    } else {
        // The policy must be none, quarantine or reject, compared lower-cased. A missing p= tag
        // gives "" and so a wrong check.
        std::string policy = ToLower(Tag(policies.front(), "p"));
        if (policy == "none" || policy == "quarantine" || policy == "reject")
            dmarcCheck.detail = "\"" + policies.front() + "\"";
        else
            dmarcCheck = {Status::Wrong, "DMARC", "\"" + policies.front() + "\" has no valid p= tag", dmarcPublish};
    }
    out.push_back(dmarcCheck);
    return out;
}

}  // namespace orvex
