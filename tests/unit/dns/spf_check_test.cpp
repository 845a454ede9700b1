/*
 * Tests CheckSpf against an in-memory DNS zone, with each query answered by a lambda over a map
 * keyed by name and record type. The Terms cases put one SPF record, beside a non-SPF TXT string,
 * on d.test and check the result for a client address. The other tests cover missing, failing,
 * duplicate and near-miss records. They also cover the limit of ten DNS-querying terms, include
 * and redirect loops, and an MX set of more than ten hosts.
 */
#include "dns/spf_check.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace orvex {
namespace {

using Zone = std::map<std::pair<std::string, DnsRecordType>, std::vector<std::string>>;

// Answers from the zone: a listed name without the type has no records; an unlisted
// name does not exist; "fail.test" fails.
DnsQuery ZoneQuery(const Zone& zone, int* queries = nullptr) {
    // The lambda holds zone by reference, so the zone must outlive the query; with queries null,
    // nothing is counted.
    return [&zone, queries](const std::string& name, DnsRecordType type) {
        if (queries) ++*queries;
        // fail.test fails before the zone is consulted, whatever the type asked for.
        if (name == "fail.test") return DnsRecords{DnsRecords::Status::Failed, {}, "time-out"};
        auto found = zone.find({name, type});
        if (found != zone.end()) return DnsRecords{DnsRecords::Status::Found, found->second, {}};
        // A scan for any key with the same name tells a known name lacking this type (NoRecords)
        // from an unknown name (NoDomain).
        for (const auto& [key, values] : zone)
            if (key.first == name) return DnsRecords{DnsRecords::Status::NoRecords, {}, {}};
        return DnsRecords{DnsRecords::Status::NoDomain, {}, {}};
    };
}

constexpr auto TXT = DnsRecordType::TXT;
constexpr auto A = DnsRecordType::A;
constexpr auto AAAA = DnsRecordType::AAAA;
constexpr auto MX = DnsRecordType::MX;
constexpr auto PTR = DnsRecordType::PTR;

TEST(SpfCheck, Terms) {
    struct Case {
        const char* record;
        const char* ip;
        SpfResult result;
    };
    Zone zone = {
        {{"mail.d.test", A}, {"192.0.2.10"}},
        {{"mail.d.test", AAAA}, {"2001:db8::10"}},
        {{"d.test", MX}, {"10 mail.d.test"}},
        {{"inc.test", TXT}, {"v=spf1 ip4:198.51.100.0/24 -all"}},
        {{"soft.test", TXT}, {"v=spf1 ~all"}},
        {{"red.test", TXT}, {"v=spf1 ip4:203.0.113.1 -all"}},
        {{"10.2.0.192.in-addr.arpa", PTR}, {"mail.d.test"}},
        {{"192.0.2.10.ex.test", A}, {"127.0.0.2"}},
    };
    const Case cases[] = {
        {"v=spf1 -all", "192.0.2.10", SpfResult::Fail},
        {"v=spf1 ~all", "192.0.2.10", SpfResult::SoftFail},
        {"v=spf1 ?all", "192.0.2.10", SpfResult::Neutral},
        {"v=spf1", "192.0.2.10", SpfResult::Neutral},
        {"v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.10", SpfResult::Pass},
        {"v=spf1 ip4:192.0.2.0/28 -all", "192.0.2.17", SpfResult::Fail},
        {"v=spf1 ip6:2001:db8::/32 -all", "2001:db8::99", SpfResult::Pass},
        {"v=spf1 ip4:192.0.2.10 -all", "2001:db8::10", SpfResult::Fail},
        {"v=spf1 a:mail.d.test -all", "192.0.2.10", SpfResult::Pass},
        {"v=spf1 a:mail.d.test/24 -all", "192.0.2.99", SpfResult::Pass},
        {"v=spf1 a:mail.d.test//64 -all", "2001:db8::ffff", SpfResult::Pass},
        {"v=spf1 mx -all", "192.0.2.10", SpfResult::Pass},
        {"v=spf1 mx -all", "192.0.2.11", SpfResult::Fail},
        {"v=spf1 include:inc.test -all", "198.51.100.5", SpfResult::Pass},
        {"v=spf1 include:inc.test -all", "192.0.2.10", SpfResult::Fail},
        {"v=spf1 include:soft.test ?all", "192.0.2.10", SpfResult::Neutral},  // softfail inside: no match
        {"v=spf1 include:none.test -all", "192.0.2.10", SpfResult::PermError},
        {"v=spf1 include:fail.test -all", "192.0.2.10", SpfResult::TempError},
        {"v=spf1 redirect=red.test", "203.0.113.1", SpfResult::Pass},
        {"v=spf1 redirect=red.test", "192.0.2.10", SpfResult::Fail},
        {"v=spf1 redirect=none.test", "192.0.2.10", SpfResult::PermError},
        {"v=spf1 ip4:192.0.2.10 redirect=red.test", "192.0.2.10", SpfResult::Pass},
        {"v=spf1 ptr -all", "192.0.2.10", SpfResult::Pass},
        {"v=spf1 exists:%{i}.ex.test -all", "192.0.2.10", SpfResult::Pass},
        {"v=spf1 exists:%{i}.ex.test -all", "192.0.2.11", SpfResult::Fail},
        {"v=spf1 foo -all", "192.0.2.10", SpfResult::PermError},
        {"v=spf1 ip4:192.0.2.300 -all", "192.0.2.10", SpfResult::PermError},
        {"v=spf1 ip4:192.0.2.0/33 -all", "192.0.2.10", SpfResult::PermError},
        {"v=spf1 exp=explain.test unknown=x -all", "192.0.2.10", SpfResult::Fail},
        // Two lookups that find nothing are allowed, the third is an error.
        {"v=spf1 a:n1.test a:n2.test -all", "192.0.2.10", SpfResult::Fail},
        {"v=spf1 a:n1.test a:n2.test a:n3.test -all", "192.0.2.10", SpfResult::PermError},
    };
    for (const auto& c : cases) {
        // Each case copies the base zone, so one case's record never leaks into the next.
        Zone withRecord = zone;
        // The non-SPF TXT string must be skipped when the record is picked.
        withRecord[{"d.test", TXT}] = {"other text", c.record};
        SpfVerdict verdict = CheckSpf(ZoneQuery(withRecord), c.ip, "d.test");
        // Results are compared by name so a mismatch prints readable text, followed by the record,
        // the address and the reason.
        EXPECT_EQ(SpfResultName(verdict.result), SpfResultName(c.result)) << c.record << " for " << c.ip << ": "
                                                                          << verdict.reason;
    }
}

TEST(SpfCheck, RecordsAndTheLookupLimit) {
    Zone zone;
    // An empty zone gives None for a name with no TXT, and TempError for the name whose query
    // fails.
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "none.test").result, SpfResult::None);
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "fail.test").result, SpfResult::TempError);
    zone[{"two.test", TXT}] = {"v=spf1 -all", "v=spf1 +all"};
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "two.test").result, SpfResult::PermError);
    // v=spf10 is not taken as an SPF record, so the name counts as having none and the result is
    // None.
    zone[{"spf1x.test", TXT}] = {"v=spf10 +all"};
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "spf1x.test").result, SpfResult::None);

    // A chain of includes: the eleventh DNS term is refused, and no query follows it.
    for (int i = 0; i < 20; ++i)
        zone[{"c" + std::to_string(i) + ".test", TXT}] = {"v=spf1 include:c" + std::to_string(i + 1) + ".test -all"};
    // Every query is counted: c0's own TXT plus includes c1 to c10 makes eleven, and the refused
    // eleventh include must send nothing.
    int queries = 0;
    SpfVerdict verdict = CheckSpf(ZoneQuery(zone, &queries), "192.0.2.1", "c0.test");
    EXPECT_EQ(verdict.result, SpfResult::PermError);
    EXPECT_NE(verdict.reason.find("more than 10 DNS lookups"), std::string::npos) << verdict.reason;
    EXPECT_LE(queries, 11);
    // A loop is stopped the same way.
    zone[{"loop.test", TXT}] = {"v=spf1 include:loop.test -all"};
    // A self-include and a self-redirect each spend one term per round, so the lookup limit ends
    // both with PermError.
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "loop.test").result, SpfResult::PermError);
    zone[{"rloop.test", TXT}] = {"v=spf1 redirect=rloop.test"};
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "rloop.test").result, SpfResult::PermError);
}

TEST(SpfCheck, MoreThanTenExchangersIsAnError) {
    Zone zone;
    std::vector<std::string> exchangers;
    // Eleven MX hosts, none of them present in the zone, go one past the ten the mx term may look
    // up.
    for (int i = 0; i < 11; ++i) exchangers.push_back("10 mx" + std::to_string(i) + ".test");
    zone[{"d.test", MX}] = exchangers;
    zone[{"d.test", TXT}] = {"v=spf1 mx -all"};
    EXPECT_EQ(CheckSpf(ZoneQuery(zone), "192.0.2.1", "d.test").result, SpfResult::PermError);
}

}  // namespace
}  // namespace orvex
