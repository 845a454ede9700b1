// MX resolution against a DNS server on loopback, and the MailServer.snm cache rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>

#include "store/ini_file.h"
#include "smtp/outbound/mx_resolver.h"
#include "tests/support/temp_install.h"
#include "tests/unit/outbound/loopback_peers.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Hosts = std::vector<std::string>;

// The zone lists pref.test's exchangers out of preference order (20, 10, 30), so a resolver that
// kept the order of the DNS answer would fail the first test. void.test has one MX of preference 0
// naming "." and also an A record, and the tests still expect a null MX reply rather than the A
// record.
const char* kZone = R"({"zone": {
    "pref.test": {"MX": [[20, "alpha.pref.test"], [10, "zulu.pref.test"], [30, "beta.pref.test"]]},
    "plain.test": {"A": ["127.0.0.5"]},
    "same.test": {"MX": [[10, "mx1.same.test"], [20, "mx-new.same.test"]]},
    "void.test": {"MX": [[0, "."]], "A": ["127.0.0.5"]}
}})";

// The local date some days ago, as the cache writes it.
std::chrono::year_month_day DaysAgo(int days) {
    // Whole days of 86400 seconds are taken off the current time before the local calendar date is
    // read, and localtime_r fills a local tm instead of shared static storage.
    std::time_t then = std::time(nullptr) - std::time_t{days} * 86400;
    std::tm tm{};
    localtime_r(&then, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 before building the
    // chrono date.
    return std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

class MxResolverTest : public ::testing::Test {
protected:
    // SetUp runs after all members exist, so the loopback DNS server already has its port when
    // System.snm is written to name it as the only DNS server. Port 25 is given only because
    // WriteSystemSnm takes one.
    void SetUp() override { test::WriteSystemSnm(install.Root(), {peers.DnsServer()}, 25); }
    IniFile Cache() const { return IniFile::Load(install.Root() / kMxCacheFile); }
    void WriteCache(const std::string& text) { std::ofstream(install.Root() / kMxCacheFile) << text; }

    // Declaration order matters: install has to exist before the resolver takes its root, and
    // peers has to be running before SetUp writes its address.
    test::TempInstall install;
    test::LoopbackPeers peers{kZone};
    // The resolver is built before SetUp writes System.snm, so the DNS servers it asks have to
    // come from the file as it stands when ResolveMx runs.
    MxResolver resolver{install.Root(), 5000ms};
};

TEST_F(MxResolverTest, ExchangersInPreferenceOrderAreCachedWithTodaysDate) {
    // Sorted by ascending preference: zulu (10), alpha (20), beta (30).
    MxResult r = resolver.ResolveMx("pref.test");
    EXPECT_EQ(r.hosts, (Hosts{"zulu.pref.test", "alpha.pref.test", "beta.pref.test"}));
    EXPECT_EQ(r.first, "zulu.pref.test");
    // The cache section holds the hosts as keys in the same preference order.
    EXPECT_EQ(Cache().Keys("pref.test"), r.hosts);
    // The second resolution the same day is answered from the cache.
    size_t asked = peers.Queries().size();
    // The upper-case spelling still hits the cache, so the domain is matched without case and the
    // query count stays the same.
    EXPECT_EQ(resolver.ResolveMx("PREF.test").hosts, r.hosts);
    EXPECT_EQ(peers.Queries().size(), asked);
}

TEST_F(MxResolverTest, DomainWithoutMxResolvesToItselfAndIsNotCached) {
    // With only an A record, the domain itself is the one host and noMail stays empty. This
    // fallback is not written to the cache.
    MxResult r = resolver.ResolveMx("plain.test");
    EXPECT_EQ(r.hosts, Hosts{"plain.test"});
    EXPECT_TRUE(r.noMail.empty());
    EXPECT_TRUE(Cache().Keys("plain.test").empty());
}

TEST_F(MxResolverTest, DomainThatCannotTakeMailGivesNoHostAndSaysWhy) {
    struct Case {
        std::string domain, noMail;
    } cases[] = {
        {"nowhere.test", "nowhere.test: the domain does not exist (NXDOMAIN)"},
        {"void.test", "void.test: the domain accepts no mail (null MX)"},
    };
    // Both kinds give no host, "Error" as first and a reason that starts with the domain. Neither
    // is cached.
    for (const auto& c : cases) {
        MxResult r = resolver.ResolveMx(c.domain);
        EXPECT_TRUE(r.hosts.empty());
        EXPECT_EQ(r.first, "Error");
        EXPECT_EQ(r.noMail, c.noMail);
        EXPECT_TRUE(Cache().Keys(c.domain).empty());
    }
}

TEST_F(MxResolverTest, FreshCacheAnswersWithoutDns) {
    // An entry 29 days old still counts as fresh, so DNS is never asked.
    WriteCache("[rDate]\ncached.test=" + FormatCacheDate(DaysAgo(29)) + "\n[cached.test]\nmx9.cached.test=1\n");
    EXPECT_EQ(resolver.ResolveMx("cached.test").hosts, Hosts{"mx9.cached.test"});
    EXPECT_TRUE(peers.Queries().empty());
}

// At 30 days the entry is old and DNS is asked. DNS still names mx1 first, like the cache, so the
// host list takes the DNS answer (mx-new in place of mx-old) while the stamp keeps its old date.
TEST_F(MxResolverTest, OldCacheWithSameFirstHostAsksDnsAndKeepsItsDate) {
    std::string old = FormatCacheDate(DaysAgo(30));
    WriteCache("[rDate]\nsame.test=" + old + "\n[same.test]\nmx1.same.test=1\nmx-old.same.test=1\n");
    // Because the date is kept, the second pass finds the entry old again and asks DNS again,
    // which gives the two queries checked below.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resolver.ResolveMx("same.test").hosts, (Hosts{"mx1.same.test", "mx-new.same.test"}));
        EXPECT_EQ(Cache().Value("rDate", "same.test").value_or(""), old);
    }
    EXPECT_EQ(peers.Queries().size(), 2u);
}

TEST_F(MxResolverTest, OldCacheWithOtherFirstHostIsReplaced) {
    // An entry 45 days old whose first host differs from the DNS answer loses its whole section,
    // and its date becomes today's.
    WriteCache("[rDate]\npref.test=" + FormatCacheDate(DaysAgo(45)) + "\n[pref.test]\nold.pref.test=1\n");
    EXPECT_EQ(resolver.ResolveMx("pref.test").first, "zulu.pref.test");
    EXPECT_EQ(Cache().Keys("pref.test"), (Hosts{"zulu.pref.test", "alpha.pref.test", "beta.pref.test"}));
    EXPECT_EQ(Cache().Value("rDate", "pref.test").value_or(""), FormatCacheDate(DaysAgo(0)));
}

TEST_F(MxResolverTest, OldCacheServesWhenDnsNamesNoExchanger) {
    // An old stamp with DNS naming no exchanger: the cached host is served instead of falling back
    // to the domain itself.
    WriteCache("[rDate]\nplain.test=2001-1-1\n[plain.test]\nmx.plain.test=1\n");
    EXPECT_EQ(resolver.ResolveMx("plain.test").hosts, Hosts{"mx.plain.test"});
    // A stamp that is not a date sends the resolution to DNS as well.
    WriteCache("[rDate]\npref.test=someday\n[pref.test]\nold.pref.test=1\n");
    EXPECT_EQ(resolver.ResolveMx("pref.test").first, "zulu.pref.test");
}

TEST(MxResolverServers, NextServerIsAskedWhenTheFirstNamesNoExchanger) {
    test::TempInstall install;
    test::LoopbackPeers empty(R"({"zone": {"two.test": {"A": ["127.0.0.5"]}}})");
    test::LoopbackPeers full(R"({"zone": {"two.test": {"MX": [[5, "mx.two.test"]]}}})");
    // The servers are tried in this order. The first knows two.test only by an A record, so its
    // answer names no exchanger.
    test::WriteSystemSnm(install.Root(), {empty.DnsServer(), full.DnsServer()}, 25);
    EXPECT_EQ(MxResolver(install.Root(), 5000ms).ResolveMx("two.test").hosts, Hosts{"mx.two.test"});
    // The first server was asked exactly once, and only for MX.
    EXPECT_EQ(empty.Queries(), std::vector<std::string>{"two.test MX"});
}

TEST(MxResolverServers, ADomainMissingAtOneServerIsAskedOfTheNext) {
    test::TempInstall install;
    // This server's zone has no two.test at all, yet the lookup goes on to the next server and
    // noMail stays empty.
    test::LoopbackPeers unaware(R"({"zone": {}})");
    test::LoopbackPeers aware(R"({"zone": {"two.test": {"MX": [[5, "mx.two.test"]]}}})");
    test::WriteSystemSnm(install.Root(), {unaware.DnsServer(), aware.DnsServer()}, 25);
    MxResult r = MxResolver(install.Root(), 5000ms).ResolveMx("two.test");
    EXPECT_EQ(r.hosts, Hosts{"mx.two.test"});
    EXPECT_TRUE(r.noMail.empty());
}

TEST(MxResolverServers, NoServerAtAllGivesError) {
    test::TempInstall install;
    // With an empty server list nothing can be asked, and the result is an error with no hosts
    // instead of the domain itself.
    test::WriteSystemSnm(install.Root(), {}, 25);
    MxResult r = MxResolver(install.Root(), 5000ms).ResolveMx("example.test");
    EXPECT_TRUE(r.hosts.empty());
    EXPECT_EQ(r.first, "Error");
}

TEST(MxResolverServers, SilentServerCostsOneTimeoutThenTheDomain) {
    test::TempInstall install;
    // A UDP port nobody answers on: bound here, never read.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 in the zeroed address lets the kernel choose a free UDP port, and getsockname reads
    // it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    test::WriteSystemSnm(install.Root(), {"127.0.0.1:" + std::to_string(ntohs(addr.sin_port))}, 25);
    auto start = std::chrono::steady_clock::now();
    // With a 300 ms timeout the silent server costs one wait, and then the domain itself is used
    // as its host, as when no MX is named.
    EXPECT_EQ(MxResolver(install.Root(), 300ms).ResolveMx("silent.test").hosts, Hosts{"silent.test"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The socket is closed only after the resolution, so the port stays bound and silent the whole
    // time.
    close(fd);
}

}  // namespace
}  // namespace orvex
