// orvexctl dns check: what a local domain publishes in DNS for its mail to be accepted
// outside, looked up at the SMTP service's own DNS servers.
#include <iostream>

#include "dns/domain_check.h"
#include "dns/service_resolver.h"
#include "store/dkim_keys.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"
#include "tools/orvexctl/json_output.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] dns check DOMAIN [--ip ADDRESS] [--json]\n\n"
    "Looks up, at the DNS servers the SMTP service asks (System.snm), the domain's MX\n"
    "records and the exchangers' addresses, the PTR record of the sending address and\n"
    "whether its name resolves back to it, whether the domain's SPF record allows the\n"
    "sending address, the key record of each DKIM key in use (orvexctl dkim list) and\n"
    "the DMARC record. ADDRESS is the address the office's mail leaves from; without\n"
    "--ip the first exchanger's address is taken. Each check prints OK, missing or wrong,\n"
    "with the record to publish. Exit status 0 only when every check is OK.\n";

// Passed as the timeout of every QueryRecords call that the query lambda below makes, so each DNS
// question gets five seconds.
constexpr std::chrono::milliseconds kQueryTimeout{5000};

int RunDns(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    // The subcommand must come first. An empty argument list, or any other first word, is a usage
    // error before any option is read.
    if (a.empty() || a[0] != "check") throw UsageError("missing subcommand (check)");
    if (a.size() < 2) throw UsageError("missing domain; see 'orvexctl dns --help'");
    // The name is trimmed and lowered before it is validated and looked up, so " Office.Example "
    // and "office.example" send the same queries. The error message still quotes the argument as
    // typed.
    std::string domain = orvex::ToLower(orvex::Trim(a[1]));
    if (!orvex::IsDkimDomainName(domain)) throw UsageError("not a domain name: '" + a[1] + "'");
    std::string ip;
    bool json = false;
    for (size_t i = 2; i < a.size(); ++i) {
        // If --ip is the last word, with no value after it, it falls through to the final else and
        // is reported as a bad argument.
        if (a[i] == "--ip" && i + 1 < a.size()) {
            ip = a[++i];
            // An empty ReverseName result is taken to mean the text is no IP address, and the
            // reverse name itself is not kept. Without --ip, ip stays empty and is passed to
            // CheckDomainDns that way.
            if (orvex::ReverseName(ip).empty()) throw UsageError("not an IP address: '" + ip + "'");
        } else if (a[i] == "--json") {
            json = true;
        } else {
            throw UsageError("bad argument '" + a[i] + "'; see 'orvexctl dns --help'");
        }
    }
    std::filesystem::path root = ctx.Root();
    auto servers = orvex::ServiceDnsServers(root);
    // The lambda holds servers by reference, so it is valid only while servers lives; that covers
    // the CheckDomainDns call below.
    orvex::DnsQuery query = [&servers](const std::string& name, orvex::DnsRecordType type) {
        return orvex::QueryRecords(servers, name, type, kQueryTimeout);
    };
    auto checks = orvex::CheckDomainDns(query, root, domain, ip);
    bool allOk = true;
    Json out = Json::array();
    for (const auto& check : checks) {
        // allOk stays true only while every check so far has status Ok. One failed check makes the
        // exit status 1, but the loop still prints the remaining checks.
        allOk = allOk && check.status == orvex::DomainCheck::Status::Ok;
        std::string status(orvex::DomainCheckStatusName(check.status));
        if (json) {
            out.push_back({{"check", check.name}, {"status", status}, {"detail", check.detail},
                           {"publish", check.publish}});
            // In JSON mode nothing is printed for each check; the whole array is written once,
            // after the loop.
            continue;
        }
        // Text output separates status, check name and detail with tabs. An indented publish line
        // follows only when there is a record to publish.
        std::cout << status << '\t' << check.name << '\t' << check.detail << '\n';
        if (!check.publish.empty()) std::cout << "\tpublish: " << check.publish << '\n';
    }
    if (json) std::cout << JsonText(out) << '\n';
    return allOk ? 0 : 1;
}

// A namespace-scope object, so it is built during static initialisation before main runs. It pairs
// the word "dns" and its one-line description with RunDns.
const Registration reg{{"dns", "check the DNS records a local domain's mail needs outside", &RunDns}};

}  // namespace
}  // namespace orvexctl
