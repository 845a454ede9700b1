// The INI files beside the service: MailServer.snm's format and System.snm's switches.
#include <gtest/gtest.h>

#include <fstream>

#include "store/ini_file.h"
#include "smtp/outbound/mx_resolver.h"
#include "store/system_snm.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

TEST(IniFile, KeepsOrderMatchesWithoutCaseAndRoundTrips) {
    // CRLF line ends and a ";" comment line are accepted, and the section name is written in
    // another case than the one looked up.
    IniFile ini = IniFile::Parse("; comment\r\n[rDate]\r\nexample.com=2026-01-05\r\n[Example.COM]\r\n"
                                 "zeta.example.com=1\r\nalpha.example.com=1\r\n");
    // Keys keep file order (zeta before alpha), and section lookup ignores case.
    EXPECT_EQ(ini.Keys("example.com"), (std::vector<std::string>{"zeta.example.com", "alpha.example.com"}));
    EXPECT_EQ(ini.Value("RDATE", "EXAMPLE.com").value_or(""), "2026-01-05");
    // A missing key gives an empty optional.
    EXPECT_FALSE(ini.Value("rDate", "other.com"));
    ini.ReplaceSection("example.com", {{"mx.example.com", "1"}});
    ini.SetValue("rDate", "example.com", "2026-02-01");
    // ReplaceSection drops the old keys, and Text survives being parsed again.
    IniFile again = IniFile::Parse(ini.Text());
    EXPECT_EQ(again.Keys("example.com"), std::vector<std::string>{"mx.example.com"});
    EXPECT_EQ(again.Value("rDate", "example.com").value_or(""), "2026-02-01");
}

// The System.snm examples of the README, copied as written (comments and all), mean
// what their comments say.
TEST(SystemSnm, TheReadmeExamplesMeanWhatTheirCommentsSay) {
    std::string readme = test::ReadFile(ORVEX_README);
    // Finds the README block whose four-space-indented line is first, then gathers lines while
    // they keep that indent, dropping the four spaces. If the line is absent, at is npos, the loop
    // never runs and the block is empty.
    auto example = [&readme](const std::string& first) {
        size_t at = readme.find("    " + first + "\n");
        EXPECT_NE(at, std::string::npos) << first;
        std::string block;
        for (size_t end; at < readme.size() && readme.compare(at, 4, "    ") == 0; at = end + 1) {
            end = readme.find('\n', at);
            block += readme.substr(at + 4, end - at - 4) + "\n";
        }
        return block;
    };
    test::TempInstall install;
    std::ofstream(install.Root() / kSystemSnm) << example("[DNS Server]");
    SystemSnm delivery = ReadSystemSnm(install.Root());
    // The example lists one extra server, turns the host's servers off and leaves the port at 25.
    EXPECT_EQ(delivery.extraDnsServers, std::vector<std::string>{"192.0.2.53"});
    EXPECT_FALSE(delivery.useHostDnsServers);
    EXPECT_EQ(delivery.smtpPort, 25);

    IniFile dial = IniFile::Parse(example("[Domain Direct]"));
    // Problems lists what the parser objected to, and here it is empty.
    EXPECT_TRUE(dial.Problems().empty());
    EXPECT_EQ(dial.Value("Domain Direct", "Host").value_or(""), "ddirect.example.net");
    EXPECT_EQ(dial.Value("Dial", "Script").value_or(""), "/path/to/dial.script");
}

TEST(CacheDate, ReadsPaddedAndUnpaddedDatesOnly) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"2000-1-1", true}, {"2026-03-07", true}, {"2026-2-30", false}, {"07/03/2026", false},
                 {"", false},        {"2026-13-01", false}};
    // Year-month-day is read with or without zero padding. Impossible days, month 13, other
    // layouts and the empty string are rejected.
    for (const auto& c : cases) EXPECT_EQ(ParseCacheDate(c.text).has_value(), c.ok) << c.text;
    // Formatting always pads month and day to two digits.
    EXPECT_EQ(FormatCacheDate(*ParseCacheDate("2026-3-7")), "2026-03-07");
}

TEST(SystemSnm, DnsServersAndSwitches) {
    test::TempInstall install;
    std::filesystem::path resolv = install.Root() / "resolv.conf";
    // The host list has a comment, a search line, extra spaces and a trailing comment, so only the
    // two nameserver addresses should remain.
    std::ofstream(resolv) << "# host\nnameserver 192.0.2.1\nsearch example.com\nnameserver   192.0.2.2  # second\n";

    // Without System.snm the host's servers are used and the port is 25.
    SystemSnm none = ReadSystemSnm(install.Root());  // no file at all
    EXPECT_TRUE(none.useHostDnsServers);
    EXPECT_EQ(none.smtpPort, 25);
    EXPECT_EQ(DnsServerList(none, resolv), (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));

    // Each key of [DNS Server] is a server whatever its value, and the keys come after the host's
    // servers in file order.
    std::ofstream(install.Root() / "System.snm") << "[DNS Server]\n127.0.0.1:5353=1\n192.0.2.9=\n";
    SystemSnm extra = ReadSystemSnm(install.Root());
    EXPECT_EQ(DnsServerList(extra, resolv),
              (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "127.0.0.1:5353", "192.0.2.9"}));
    // An unreadable host list is replaced by the local machine, never a third party.
    EXPECT_EQ(DnsServerList(extra, install.Root() / "missing"),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1:5353", "192.0.2.9"}));

    // HostServers=N leaves only the listed servers, whether or not the host list can be read.
    std::ofstream(install.Root() / "System.snm")
        << "[DNS Server]\n127.0.0.1:5353=1\n[Resolver]\nHostServers=N\n[Delivery]\nSmtpPort=2525\n";
    SystemSnm only = ReadSystemSnm(install.Root());
    EXPECT_EQ(only.smtpPort, 2525);
    EXPECT_EQ(DnsServerList(only, resolv), std::vector<std::string>{"127.0.0.1:5353"});
    EXPECT_EQ(DnsServerList(only, install.Root() / "missing"), std::vector<std::string>{"127.0.0.1:5353"});

    // A port above 65535 falls back to 25.
    std::ofstream(install.Root() / "System.snm") << "[Delivery]\nSmtpPort=70000\n";
    EXPECT_EQ(ReadSystemSnm(install.Root()).smtpPort, 25);
}

}  // namespace
}  // namespace orvex
