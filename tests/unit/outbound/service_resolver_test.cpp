// The service's one resolver: the collector's POP3 servers and the domain direct host are
// looked up at the DNS servers of System.snm, like the mail exchangers.
#include "dns/service_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "smtp/collect/domain_direct.h"
#include "store/mail_server.h"
#include "store/collect/pop_mail.h"
#include "tests/support/temp_install.h"
#include "tests/unit/outbound/loopback_peers.h"

namespace orvex {
namespace {

// Nothing listens on 127.0.0.31: a connection there is refused once the name is known.
const char* kZone = R"({"zone": {"pop.isp.test": {"A": ["127.0.0.31"]}, "dd.isp.test": {"A": ["127.0.0.31"]}}})";
constexpr std::uint16_t kClosedPort = 9;

class ServiceResolverTest : public ::testing::Test {
protected:
    // System.snm names only the loopback DNS server.
    void SetUp() override { test::WriteSystemSnm(install.Root(), {peers.DnsServer()}, 25); }
    // The question has to match the server's log entry exactly, as "name TYPE".
    bool Asked(const std::string& question) const {
        auto asked = peers.Queries();
        return std::find(asked.begin(), asked.end(), question) != asked.end();
    }
    // Returns the detail of the newest aEvent row with tCata 3, or an empty string when there is
    // none.
    std::string LastSystemEvent() {
        auto& q = store.Db().Prepare("SELECT tDetail FROM aEvent WHERE tCata = 3 ORDER BY ID DESC LIMIT 1");
        q.Bind({});
        std::string detail = q.Step() ? q.Text(0) : "";
        q.Reset();
        return detail;
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    test::TempInstall install;
    test::LoopbackPeers peers{kZone};
    TvkMailServer store{install.Root()};
};

TEST_F(ServiceResolverTest, CollectorAsksTheServiceDnsServers) {
    TvkPopMail pop;
    pop.ShowProgress = false;
    // The collector's host lookup is replaced by one that reads the DNS servers from System.snm
    // under this install.
    pop.ResolveHost = ServiceHostLookup(install.Root());
    std::string known = pop.TestLogin("pop.isp.test", "user", kClosedPort, "pw");
    EXPECT_TRUE(Has(known, "Connection refused")) << known;
    EXPECT_TRUE(Asked("pop.isp.test A"));
    // A name missing from the zone ends with "Host not found" instead of another resolver
    // answering it.
    std::string unknown = pop.TestLogin("ghost.isp.test", "user", kClosedPort, "pw");
    EXPECT_TRUE(Has(unknown, "Host not found: ghost.isp.test")) << unknown;
}

TEST_F(ServiceResolverTest, DomainDirectAsksTheServiceDnsServers) {
    // The last field is host:port.
    DomainDirect::Settings settings{true, "office.test", "pw", "80", "dd.isp.test:" + std::to_string(kClosedPort)};
    DomainDirect(settings, ServiceHostLookup(install.Root())).Send("10.0.0.1", store);
    EXPECT_TRUE(Asked("dd.isp.test A"));
    std::string refused = LastSystemEvent();
    // The event names the host without mentioning resolution, so the failure came after the name
    // was found.
    EXPECT_TRUE(Has(refused, "dd.isp.test") && !Has(refused, "resolve")) << refused;

    // The host is now a bare name that the zone does not hold.
    settings.host = "ghost.isp.test";
    DomainDirect(settings, ServiceHostLookup(install.Root())).Send("10.0.0.1", store);
    EXPECT_TRUE(Has(LastSystemEvent(), "Host not found: ghost.isp.test")) << LastSystemEvent();
}

}  // namespace
}  // namespace orvex
