/*
 * Tests DomainDirect, which sends one GET carrying the domain, link address, port and password to
 * a domain direct service, and records any failure as a system event in aEvent. Update runs each
 * case against a scripted HTTP peer that returns a chosen status and body and logs the request
 * path and user agent. Success takes a 200 reply whose body contains lower-case "ok". Any other
 * answer, an unreachable host or a missing host leaves an event that is never marked successful.
 */
#include "smtp/collect/domain_direct.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/mail_server.h"
#include "tests/support/temp_install.h"
#include "tests/unit/collect/pop3_script.h"
#include "tests/unit/collect/script_peer.h"

namespace orvex {
namespace {

// One domain direct update against an HTTP server on loopback answering status and body.
struct Update {
    Update(int status, const std::string& body, bool active = true) : store(install.Root()) {
        log = install.Root() / "http.log";
        peer = std::make_unique<test::ScriptPeer>("http_script_server.py",
                                                  std::vector<std::string>{std::to_string(status), body, log.string()});
        // A password with "&" and a space exercises the query escaping.
        settings = {active, "office.example", "p&ss word", "8080", "127.0.0.1:" + std::to_string(peer->Port())};
    }
    void Send(const std::string& address = "10.64.0.2") {
        DomainDirect dd(settings);
        dd.Send(address, store);
    }
    std::vector<std::string> Details() {
        std::vector<std::string> details;
        auto& q = store.Db().Prepare("SELECT tDetail, tCata, tSuc FROM aEvent ORDER BY ID");
        q.Bind({});
        while (q.Step()) {
            // Every event written here is a system event with tSuc false.
            EXPECT_EQ(q.Int(1), kEventSystem);
            EXPECT_FALSE(q.Bool(2));
            details.push_back(q.Text(0));
        }
        q.Reset();
        return details;
    }
    test::TempInstall install;
    TvkMailServer store;
    std::filesystem::path log;
    std::unique_ptr<test::ScriptPeer> peer;
    DomainDirect::Settings settings;
};

TEST(DomainDirect, OkInTheReplyIsSuccess) {
    Update update(200, "<html>ok</html>");
    update.Send();
    EXPECT_TRUE(update.Details().empty());
    auto requests = test::ReadLines(update.log);
    ASSERT_EQ(requests.size(), 2u);
    // "&" becomes %26 and the space becomes %20.
    EXPECT_EQ(requests[0], "/ddirect/write.php?domain=office.example&ip=10.64.0.2&port=8080&pass=p%26ss%20word");
    // The second log line is the User-Agent header sent with the request.
    EXPECT_EQ(requests[1], "Mozilla/4.0 (compatible; MSIE 6.0b; Windows NT 5.0)");
}

TEST(DomainDirect, RefusalsAndFailuresBecomeSystemEvents) {
    struct Case {
        int status;
        const char* body;
        const char* detail;
    };
    const Case cases[] = {
        {200, "OK", "Your domain direct password error"},
        {200, "", "Your domain direct password error"},
        {500, "ok", "The requested URL returned error: 500"},
    };
    for (const auto& c : cases) {
        Update update(c.status, c.body);
        update.Send();
        EXPECT_EQ(update.Details(), std::vector<std::string>{c.detail}) << c.body;
    }
}

TEST(DomainDirect, UnreachableServiceIsAnEventWithoutThePassword) {
    Update update(200, "ok");
    update.settings.host = "127.0.0.1:" + std::to_string(test::Pop3Script::UnusedPort());
    update.Send();
    auto details = update.Details();
    ASSERT_EQ(details.size(), 1u);
    // The event names the host but carries the password in neither raw nor escaped form.
    EXPECT_NE(details[0].find("127.0.0.1"), std::string::npos) << details[0];
    EXPECT_EQ(details[0].find("ss word"), std::string::npos);
    EXPECT_EQ(details[0].find("ss%20word"), std::string::npos);
}

TEST(DomainDirect, NothingIsSentWhenInactive) {
    Update update(200, "ok", /*active=*/false);
    update.Send();
    // Inactive settings send no request and write no event.
    EXPECT_TRUE(test::ReadLines(update.log).empty());
    EXPECT_TRUE(update.Details().empty());
}

TEST(DomainDirect, EmptyLinkAddressIsSentEmpty) {
    Update update(200, "ok");
    update.Send("");
    EXPECT_EQ(test::ReadLines(update.log)[0],
              "/ddirect/write.php?domain=office.example&ip=&port=8080&pass=p%26ss%20word");
}

TEST(DomainDirect, HostComesFromSystemSnmAndMissingHostIsReportedOnce) {
    Update update(200, "ok");
    // Without System.snm, no host is configured.
    EXPECT_EQ(DomainDirect::HostSetting(update.install.Root()), "");
    // HostSetting reads Host from the [Domain Direct] section and trims the spaces around "=".
    std::ofstream(update.install.Root() / "System.snm") << "[Dial]\nBackend=pppd\n[Domain Direct]\nHost = dd.example:8081\n";
    EXPECT_EQ(DomainDirect::HostSetting(update.install.Root()), "dd.example:8081");

    // With an empty host, two sends give one event and no request, so one DomainDirect object
    // reports a missing host only once.
    update.settings.host = "";
    DomainDirect dd(update.settings);
    dd.Send("10.0.0.1", update.store);
    dd.Send("10.0.0.1", update.store);
    EXPECT_EQ(update.Details().size(), 1u);
    EXPECT_TRUE(test::ReadLines(update.log).empty());
}

}  // namespace
}  // namespace orvex
