/*
 * Evaluates an SPF record for one address and domain. CheckSpf parses the address and builds an
 * Evaluator; its CheckHost finds the domain's single v=spf1 record, and its Evaluate walks the
 * terms left to right until one matches. include and redirect call CheckHost again on the same
 * Evaluator, so the DNS-term and void-lookup counters span the whole evaluation, nested records
 * included. Errors inside a record are thrown as Stop and caught by that record's own Evaluate,
 * which turns them into its result; include and redirect then map the nested result onto the outer
 * one.
 */
#include "dns/spf_check.h"

#include <arpa/inet.h>

#include <cctype>
#include <optional>
#include <vector>

#include "store/text_util.h"

namespace orvex {

namespace {

// Limits for the whole evaluation: terms that query DNS, lookups that found nothing, and MX or PTR
// names examined per term.
constexpr int kMaxDnsTerms = 10;
constexpr int kMaxVoidLookups = 2;
constexpr size_t kMaxNamesPerTerm = 10;

// Once parsed, family is AF_INET or AF_INET6. bytes holds 4 or 16 bytes in network order, and the
// unused bytes stay zero.
struct Address {
    int family = 0;
    unsigned char bytes[16] = {};
};

// Tries IPv4 first, then IPv6. Any other text, including one carrying a prefix length, gives no
// address.
std::optional<Address> ParseAddress(const std::string& text) {
    Address a;
    if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET;
        return a;
    }
    if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
        a.family = AF_INET6;
        return a;
    }
    return std::nullopt;
}

// Compares the leading bits one byte at a time. For example, bits 20 checks bytes 0 and 1 whole
// and byte 2 under mask 0xf0. bits 0 matches any address of the same family, and addresses of
// different families never match.
bool InNetwork(const Address& ip, const Address& net, int bits) {
    if (ip.family != net.family) return false;
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
        if ((ip.bytes[i] & mask) != (net.bytes[i] & mask)) return false;
    }
    return true;
}

// An error that ends the evaluation with its result.
struct Stop {
    SpfResult result;
    std::string reason;
};

// Accepts a decimal number from 0 to max with no leading zero. "24" passes; "024" and "" do not.
std::optional<int> PrefixLength(std::string_view text, int max) {
    auto n = StrictToInt(text);
    if (!n || *n < 0 || *n > max || text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    return static_cast<int>(*n);
}

class Evaluator {
public:
    Evaluator(const DnsQuery& query, Address ip, std::string ipText)
        : query_(query), ip_(ip), ipText_(std::move(ipText)) {}

    // A failed TXT lookup gives TempError, no record gives None and more than one gives PermError.
    // Otherwise record receives the single record and it is evaluated.
    SpfResult CheckHost(const std::string& domain, std::string& record, std::string& reason) {
        SpfRecordLookup found = FindSpfRecords(query_, domain);
        if (found.status == DnsRecords::Status::Failed) {
            reason = "the TXT records of " + domain + " cannot be read";
            return SpfResult::TempError;
        }
        if (found.records.empty()) {
            reason = domain + " has no SPF record";
            return SpfResult::None;
        }
        if (found.records.size() > 1) {
            reason = domain + " has more than one SPF record";
            return SpfResult::PermError;
        }
        record = found.records.front();
        return Evaluate(domain, record, reason);
    }

private:
    DnsRecordType AddressType() const { return ip_.family == AF_INET ? DnsRecordType::A : DnsRecordType::AAAA; }

    // Called before each term that queries DNS. The eleventh such term in the whole evaluation,
    // nested records included, ends it as PermError.
    void CountDnsTerm() {
        if (++dnsTerms_ > kMaxDnsTerms) throw Stop{SpfResult::PermError, "more than 10 DNS lookups"};
    }

    // A failed lookup ends the evaluation as TempError. NoRecords and NoDomain return normally,
    // with whatever values they hold.
    DnsRecords Query(const std::string& name, DnsRecordType type) {
        DnsRecords records = query_(name, type);
        if (records.status == DnsRecords::Status::Failed) throw Stop{SpfResult::TempError, "cannot look up " + name};
        return records;
    }

    // A query of a term: answering nothing counts as a void lookup.
    DnsRecords TermQuery(const std::string& name, DnsRecordType type) {
        // NoRecords and NoDomain both count as void. The third void answer ends the evaluation as
        // PermError.
        DnsRecords records = Query(name, type);
        if (records.status != DnsRecords::Status::Found && ++voidLookups_ > kMaxVoidLookups)
            throw Stop{SpfResult::PermError, "more than 2 lookups found nothing"};
        return records;
    }

    // Expands the macros of a domain name in an SPF term, those without transformers (%{d} %{i} %{s} %{l} %{o} %{h}).
    std::string Expand(std::string_view name, const std::string& domain) {
        std::string out;
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] != '%') {
                out += name[i];
                continue;
            }
            if (i + 1 >= name.size()) throw Stop{SpfResult::PermError, "bad macro in " + std::string(name)};
            char next = name[++i];
            if (next == '%') out += '%';
            else if (next == '_') out += ' ';
            else if (next == '-') out += "%20";
            else if (next == '{' && i + 2 < name.size() && name[i + 2] == '}') {
                char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i + 1])));
                if (letter == 'd' || letter == 'o' || letter == 'h') out += domain;
                else if (letter == 'i') out += ipText_;
                else if (letter == 's') out += "postmaster@" + domain;
                else if (letter == 'l') out += "postmaster";
                else throw Stop{SpfResult::PermError, "unsupported macro in " + std::string(name)};
                i += 2;
            } else {
                throw Stop{SpfResult::PermError, "unsupported macro in " + std::string(name)};
            }
        }
        return out;
    }

    // "a", "a:dom", "a/24", "a:dom/24//64": the target and the two prefix lengths.
    void SplitTarget(std::string_view rest, const std::string& domain, std::string& target, int& bits4, int& bits6) {
        // The "//" IPv6 length is split off first, so the '/' that rfind finds belongs to the IPv4
        // length. For example, ":mail.example.org/24//64" gives target mail.example.org, bits4 24
        // and bits6 64. What remains must be empty or ':' plus a name, else PermError.
        bits4 = 32;
        bits6 = 128;
        if (size_t dual = rest.find("//"); dual != std::string_view::npos) {
            auto n = PrefixLength(rest.substr(dual + 2), 128);
            if (!n) throw Stop{SpfResult::PermError, "bad prefix length in " + std::string(rest)};
            bits6 = *n;
            rest = rest.substr(0, dual);
        }
        if (size_t slash = rest.rfind('/'); slash != std::string_view::npos) {
            auto n = PrefixLength(rest.substr(slash + 1), 32);
            if (!n) throw Stop{SpfResult::PermError, "bad prefix length in " + std::string(rest)};
            bits4 = *n;
            rest = rest.substr(0, slash);
        }
        if (rest.empty()) {
            target = domain;
        } else if (rest.front() == ':' && rest.size() > 1) {
            target = Expand(rest.substr(1), domain);
        } else {
            throw Stop{SpfResult::PermError, "bad term"};
        }
    }

    // Answers that do not parse as addresses are skipped. Each answer is compared under the prefix
    // length of its own family.
    bool AnyAddressMatches(const std::vector<std::string>& addresses, int bits4, int bits6) {
        for (const auto& text : addresses)
            if (auto a = ParseAddress(text); a && InNetwork(ip_, *a, a->family == AF_INET ? bits4 : bits6)) return true;
        return false;
    }

    // Asks only for the record type of the checked address's family. Lookups of MX hosts pass
    // countVoid false, so their empty answers do not count toward the void limit.
    bool HostMatches(const std::string& host, int bits4, int bits6, bool countVoid) {
        DnsRecords records = countVoid ? TermQuery(host, AddressType()) : Query(host, AddressType());
        return AnyAddressMatches(records.values, bits4, bits6);
    }

    bool Matches(std::string_view name, std::string_view rest, const std::string& domain) {
        std::string target;
        int bits4 = 32, bits6 = 128;
        if (name == "all") {
            if (!rest.empty()) throw Stop{SpfResult::PermError, "bad term all" + std::string(rest)};
            return true;
        }
        if (name == "ip4" || name == "ip6") {
            if (rest.size() < 2 || rest.front() != ':') throw Stop{SpfResult::PermError, "bad term " + std::string(name)};
            std::string_view net = rest.substr(1);
            int max = name == "ip4" ? 32 : 128;
            int bits = max;
            if (size_t slash = net.find('/'); slash != std::string_view::npos) {
                auto n = PrefixLength(net.substr(slash + 1), max);
                if (!n) throw Stop{SpfResult::PermError, "bad prefix length in " + std::string(rest)};
                bits = *n;
                net = net.substr(0, slash);
            }
            auto address = ParseAddress(std::string(net));
            if (!address || address->family != (name == "ip4" ? AF_INET : AF_INET6))
                throw Stop{SpfResult::PermError, "bad address in " + std::string(name) + std::string(rest)};
            return InNetwork(ip_, *address, bits);
        }
        if (name == "a") {
            CountDnsTerm();
            SplitTarget(rest, domain, target, bits4, bits6);
            return HostMatches(target, bits4, bits6, true);
        }
        if (name == "mx") {
            CountDnsTerm();
            SplitTarget(rest, domain, target, bits4, bits6);
            DnsRecords mx = TermQuery(target, DnsRecordType::MX);
            // More than 10 exchangers ends the evaluation as PermError before any of them is
            // looked up. Each value's host is taken after its first space.
            if (mx.values.size() > kMaxNamesPerTerm) throw Stop{SpfResult::PermError, target + " has more than 10 MX"};
            for (const auto& value : mx.values) {
                std::string host(Trim(value.substr(value.find(' ') + 1)));
                if (!host.empty() && HostMatches(host, bits4, bits6, false)) return true;
            }
            return false;
        }
        if (name == "include") {
            CountDnsTerm();
            if (rest.size() < 2 || rest.front() != ':') throw Stop{SpfResult::PermError, "bad include"};
            target = Expand(rest.substr(1), domain);
            std::string record, innerReason;
            // The included record runs on this same Evaluator, so its lookups count toward the
            // same limits. Its TempError passes through, and PermError or None become PermError.
            // Pass is a match, while Fail, SoftFail and Neutral only mean no match.
            SpfResult inner = CheckHost(target, record, innerReason);
            if (inner == SpfResult::TempError) throw Stop{inner, innerReason};
            if (inner == SpfResult::PermError || inner == SpfResult::None)
                throw Stop{SpfResult::PermError, "include:" + target + ": " + innerReason};
            return inner == SpfResult::Pass;
        }
        if (name == "exists") {
            CountDnsTerm();
            if (rest.size() < 2 || rest.front() != ':') throw Stop{SpfResult::PermError, "bad exists"};
            return !TermQuery(Expand(rest.substr(1), domain), DnsRecordType::A).values.empty();
        }
        if (name == "ptr") {
            CountDnsTerm();
            target = rest.empty() ? domain : rest.front() == ':' ? Expand(rest.substr(1), domain) : "";
            if (target.empty()) throw Stop{SpfResult::PermError, "bad ptr"};
            // The PTR query and the forward queries call query_ directly, so here a failed lookup
            // does not end the evaluation and an empty answer is not counted as void. A name
            // qualifies when it equals the target or ends with "." plus the target, compared
            // lower-cased. Only the first 10 names are examined.
            DnsRecords names = query_(ReverseName(ipText_), DnsRecordType::PTR);
            size_t checked = 0;
            for (const auto& ptrName : names.values) {
                if (++checked > kMaxNamesPerTerm) break;
                std::string host = ToLower(ptrName);
                std::string want = ToLower(target);
                bool inDomain = host == want || (host.size() > want.size() && host.ends_with("." + want));
                if (inDomain && AnyAddressMatches(query_(host, AddressType()).values, 32, 128)) return true;
            }
            return false;
        }
        throw Stop{SpfResult::PermError, "unknown term " + std::string(name)};
    }

    SpfResult Evaluate(const std::string& domain, const std::string& record, std::string& reason) {
        try {
            std::vector<std::string> terms;
            for (auto word : SplitWords(record)) terms.emplace_back(word);
            std::optional<std::string> redirect;
            // Index 0 is the version word, which FindSpfRecords already required.
            for (size_t i = 1; i < terms.size(); ++i) {
                std::string_view term = terms[i];
                size_t eq = term.find('=');
                size_t sep = term.find_first_of(":/");
                // A word is a modifier when '=' comes before any ':' or '/'. So
                // "redirect=_spf.example.org" is a modifier, while "include:a=b" stays a
                // mechanism.
                if (eq != std::string_view::npos && (sep == std::string_view::npos || eq < sep)) {
                    std::string modifier = ToLower(term.substr(0, eq));
                    if (modifier == "redirect") {
                        if (redirect) throw Stop{SpfResult::PermError, "two redirect modifiers"};
                        // redirect is only noted here and is applied after no mechanism matched. A
                        // second redirect is PermError.
                        redirect = Expand(term.substr(eq + 1), domain);
                    }
                    continue;  // exp= and unknown modifiers change no result
                }
                SpfResult qualifier = SpfResult::Pass;
                // SplitWords never yields an empty word, so front() is defined here. A word
                // without a qualifier means Pass.
                switch (term.front()) {
                case '+': qualifier = SpfResult::Pass; term.remove_prefix(1); break;
                case '-': qualifier = SpfResult::Fail; term.remove_prefix(1); break;
                case '~': qualifier = SpfResult::SoftFail; term.remove_prefix(1); break;
                case '?': qualifier = SpfResult::Neutral; term.remove_prefix(1); break;
                default: break;
                }
                size_t nameEnd = term.find_first_of(":/");
                std::string name = ToLower(term.substr(0, nameEnd));
                std::string_view rest = nameEnd == std::string_view::npos ? std::string_view() : term.substr(nameEnd);
                // The first matching mechanism decides: its qualifier is the result and the whole
                // word is the reason.
                if (Matches(name, rest, domain)) {
                    reason = domain + ": " + terms[i];
                    return qualifier;
                }
            }
            // redirect counts as a DNS term, and the redirected record's result replaces this one.
            // A target with no SPF record gives PermError.
            if (redirect) {
                CountDnsTerm();
                std::string target = *redirect;
                std::string innerRecord;
                SpfResult result = CheckHost(target, innerRecord, reason);
                if (result == SpfResult::None) {
                    reason = "redirect=" + target + ": " + reason;
                    return SpfResult::PermError;
                }
                return result;
            }
            // With no match and no redirect, the result is Neutral.
            reason = domain + ": no term matches";
            return SpfResult::Neutral;
        } catch (const Stop& stop) {
            reason = stop.reason;
            return stop.result;
        }
    }

    // Splits on spaces only, skipping runs of them; tabs and other white space stay inside a word.
    static std::vector<std::string_view> SplitWords(std::string_view text) {
        std::vector<std::string_view> words;
        size_t pos = 0;
        while (pos < text.size()) {
            while (pos < text.size() && text[pos] == ' ') ++pos;
            size_t end = text.find(' ', pos);
            if (end == std::string_view::npos) end = text.size();
            if (end > pos) words.push_back(text.substr(pos, end - pos));
            pos = end;
        }
        return words;
    }

    const DnsQuery& query_;
    Address ip_;
    std::string ipText_;
    // These counters cover the whole evaluation and are never reset by a nested include or
    // redirect.
    int dnsTerms_ = 0;
    int voidLookups_ = 0;
};

}  // namespace

std::string_view SpfResultName(SpfResult result) {
    switch (result) {
    case SpfResult::None: return "none";
    case SpfResult::Neutral: return "neutral";
    case SpfResult::Pass: return "pass";
    case SpfResult::Fail: return "fail";
    case SpfResult::SoftFail: return "softfail";
    case SpfResult::TempError: return "temperror";
    case SpfResult::PermError: return "permerror";
    }
    // Reached only for a value outside the enumerators.
    return "none";
}

SpfRecordLookup FindSpfRecords(const DnsQuery& query, const std::string& domain) {
    DnsRecords txt = query(domain, DnsRecordType::TXT);
    SpfRecordLookup found{txt.status, {}};
    for (const auto& text : txt.values) {
        // Compares the first seven characters, so "v=spf1" alone or followed by a space qualifies,
        // while "v=spf10" does not. The TXT query's status is passed on unchanged.
        std::string lower = ToLower(text.substr(0, 7));
        if (lower == "v=spf1" || lower == "v=spf1 ") found.records.push_back(text);
    }
    return found;
}

SpfVerdict CheckSpf(const DnsQuery& query, const std::string& ip, const std::string& domain) {
    SpfVerdict verdict;
    // Text that is not an IP address gives PermError before any DNS query. Each call builds a
    // fresh Evaluator, so the limits start from zero.
    auto address = ParseAddress(ip);
    if (!address) {
        verdict.result = SpfResult::PermError;
        verdict.reason = ip + " is no IP address";
        return verdict;
    }
    Evaluator evaluator(query, *address, ip);
    verdict.result = evaluator.CheckHost(domain, verdict.record, verdict.reason);
    return verdict;
}

}  // namespace orvex
