// Delivery workers against loopback mail exchangers, relay and ISP servers: routes,
// the outcome table (row, failure count, event, report) and the expiry purge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "smtp/outbound/delivery_worker.h"
#include "smtp/outbound/outbound_settings.h"
#include "store/cipher.h"
#include "store/local_time.h"
#include "tests/support/temp_install.h"
#include "tests/unit/outbound/loopback_peers.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// 127.0.0.2 and 127.0.0.10 have no server: connections there are refused. 127.0.0.20
// to .24 speak TLS or only HELO; their certificates are made for each test.
std::string PeersConfig(const test::TestCertificates& certs) {
    // Builds the body of a "tls" object for one server; `more` is pasted inside the braces after
    // the key, so it must begin with a comma. For example, `more` set to `, "max_version":
    // "TLSv1_1"` yields `"tls": {"cert": "...", "key": "...", "max_version": "TLSv1_1"}`.
    auto tls = [](const std::string& cert, const std::string& key, const std::string& more = "") {
        return R"("tls": {"cert": ")" + cert + R"(", "key": ")" + key + "\"" + more + "}";
    };
    // direct.test lists its exchangers with preference 20 before 10, so the worker has to order
    // them itself. void.test has an A record but a null MX. broken.test answers SERVFAIL, and
    // nowhere.test and far.test are absent from the zone. Relay .22 offers only PLAIN, and .24
    // stops at TLS 1.1.
    return R"({"zone": {
    "direct.test": {"MX": [[20, "mx2.direct.test"], [10, "mx1.direct.test"]]},
    "mx1.direct.test": {"A": ["127.0.0.2"]}, "mx2.direct.test": {"A": ["127.0.0.3"]},
    "grey.test": {"MX": [[10, "mx.grey.test"]]}, "mx.grey.test": {"A": ["127.0.0.4"]},
    "reject.test": {"MX": [[10, "mx.reject.test"]]}, "mx.reject.test": {"A": ["127.0.0.5"]},
    "down.test": {"MX": [[10, "mx.down.test"]]}, "mx.down.test": {"A": ["127.0.0.10"]},
    "smtp.isp.test": {"A": ["127.0.0.8"]},
    "void.test": {"MX": [[0, "."]], "A": ["127.0.0.3"]}, "broken.test": {"RCODE": "SERVFAIL"},
    "tls.test": {"MX": [[10, "mx.tls.test"]]}, "mx.tls.test": {"A": ["127.0.0.20"]},
    "helo.test": {"MX": [[10, "mx.helo.test"]]}, "mx.helo.test": {"A": ["127.0.0.21"]},
    "oldtls.test": {"MX": [[10, "mx.oldtls.test"]]}, "mx.oldtls.test": {"A": ["127.0.0.24"]}},
  "smtp": [{"ip": "127.0.0.3"},
           {"ip": "127.0.0.4", "rcpt": {"bob@grey.test": "451 4.7.1 greylisted, try later"}},
           {"ip": "127.0.0.5", "rcpt": {"bob@reject.test": "550 5.1.1 no such user"}},
           {"ip": "127.0.0.7", "auth": {"relayuser": "relaypass"}},
           {"ip": "127.0.0.8", "auth": {"ispuser": "isppass"}},
           {"ip": "127.0.0.9"},
           {"ip": "127.0.0.20", )" + tls(certs.RogueCert(), certs.RogueKey()) + R"(},
           {"ip": "127.0.0.21", "ehlo": false},
           {"ip": "127.0.0.22", "auth": {"relayuser": "relaypass"}, "auth_mechanisms": ["PLAIN"], )" +
           tls(certs.ServerCert(), certs.ServerKey()) + R"(},
           {"ip": "127.0.0.23", "auth": {"relayuser": "relaypass"}, )" + tls(certs.RogueCert(), certs.RogueKey()) +
           R"(},
           {"ip": "127.0.0.24", )" + tls(certs.RogueCert(), certs.RogueKey(), R"(, "max_version": "TLSv1_1")") +
           "}]}";
}

// The line starting with a dot has no stuffing here, and the text ends with the ".\r\n"
// terminator. The tests expect peers to receive everything before that terminator, with the dotted
// line intact.
const char* kText =
    "Received: from client by office\r\nFrom: alice@office.test\r\nSubject: Hello\r\n\r\n.starts with a dot\r\n"
    "body\r\n.\r\n";

// Members are built in declaration order, so peers can use certs. The constructor body then runs
// against a ready install, peers and store.
class DeliveryWorkerTest : public ::testing::Test {
protected:
    DeliveryWorkerTest() {
        // Points the resolver at the peers' DNS server and sets the SMTP port they listen on. A
        // test can call this again to swap the DNS server.
        test::WriteSystemSnm(install.Root(), {peers.DnsServer()}, peers.SmtpPort());
        settings.root = install.Root();
        settings.smtpPort = peers.SmtpPort();
        settings.dnsTimeout = settings.connectTimeout = settings.replyTimeout = 5s;
        // The local domain and mailbox give the tests a local sender, alice, who can receive
        // failure reports.
        store.Db().ExecScript(
            "INSERT INTO aDomain (tDomain) VALUES ('office.test');"
            "INSERT INTO aLocalBox (MailBox, LocalBox, tDomain, tSize) VALUES ('alice@office.test', 'alice',"
            " 'office.test', 10);");
    }

    // A snapshot of one queue row. A missing row keeps exists false and sendTime -1, and file is
    // checked on disk either way.
    struct Row {
        bool exists = false, sending = false, file = false;
        std::int64_t sendTime = -1;
    };
    // Queues kText with size 40 and marks it as being sent, as a worker that has claimed it would.
    // The default date is taken at each call.
    TvkMailServer::OutRow Queue(const std::string& rcpt, const std::string& sender = "alice@office.test",
                                const std::string& smtp = "", const std::string& date = DbNow()) {
        // The OutRow is built from the same values, so Deliver sees exactly what was stored.
        std::string id = store.QueueOutMsg(kText, "Hello", 40, date, rcpt, sender, smtp);
        EXPECT_TRUE(store.MarkSending(id));
        return {id, sender, rcpt, "Hello", smtp};
    }
    // Reads the fixture's current settings, so a test can change them between deliveries.
    DeliveryOutcome Deliver(const TvkMailServer::OutRow& row) { return DeliverQueued(settings, row, kText); }
    Row State(const std::string& id) {
        Row r;
        // tSendTime is compared with small numbers (1, 2) in the tests, which read it as the count
        // of failed attempts. Reset lets the cached statement be used again on the next call.
        auto& q = store.Db().Prepare("SELECT tSending, tSendTime FROM aOutMsg WHERE tMsgID = ?1");
        q.Bind({std::string_view(id)});
        if (q.Step()) r = {true, q.Bool(0), false, q.Int(1)};
        q.Reset();
        r.file = std::filesystem::exists(install.DataDir() / id);
        return r;
    }
    // (success, detail) of the send events, oldest first.
    std::vector<std::pair<bool, std::string>> SendEvents() {
        std::vector<std::pair<bool, std::string>> out;
        // Category 0 holds the send events, and ordering by ID keeps them oldest first.
        auto& q = store.Db().Prepare("SELECT tSuc, tDetail FROM aEvent WHERE tCata = 0 ORDER BY ID");
        q.Bind({});
        while (q.Step()) out.emplace_back(q.Bool(0), q.Text(1));
        return out;
    }
    // The texts of the reports stored for a mailbox.
    std::vector<std::string> Reports(const std::string& mailbox) {
        std::vector<std::string> ids, texts;
        // Reports are found by their fixed subject, and their ids are collected before the texts
        // are loaded.
        auto& q = store.Db().Prepare(
            "SELECT tMsgID FROM aLocalMsg WHERE tRcpt = ?1 AND tSubject = 'Undelivered Mail' ORDER BY rowid");
        q.Bind({std::string_view(mailbox)});
        while (q.Step()) ids.push_back(q.Text(0));
        for (const auto& id : ids) texts.push_back(store.LoadMsgFile(id));
        return texts;
    }
    // A plain substring test, used to match parts of event details and report texts.
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    test::TempInstall install;
    test::TestCertificates certs{{"127.0.0.22", "127.0.0.23"}};
    test::LoopbackPeers peers{PeersConfig(certs)};
    OutboundSettings settings;
    TvkMailServer store{install.Root()};
};

TEST_F(DeliveryWorkerTest, DirectDeliveryFallsBackToTheNextExchangerInPreferenceOrder) {
    auto row = Queue("bob@direct.test");
    EXPECT_EQ(Deliver(row), DeliveryOutcome::Delivered);
    auto got = peers.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope["server"], "127.0.0.3");  // mx1 (preference 10) refused first
    EXPECT_EQ(got[0].data,
              "Received: from client by office\r\nFrom: alice@office.test\r\nSubject: Hello\r\n\r\n"
              ".starts with a dot\r\nbody\r\n");
    EXPECT_FALSE(State(row.msgId).exists);
    EXPECT_FALSE(State(row.msgId).file);
    EXPECT_EQ(SendEvents(), (std::vector<std::pair<bool, std::string>>{{true, ""}}));
    EXPECT_TRUE(Reports("alice@office.test").empty());
}

// The success event's detail names the relay address. The second send uses a wrong password, which
// is a permanent failure.
TEST_F(DeliveryWorkerTest, RelayWithAuthLoginAndNoPasswordInEvents) {
    settings.relay = {true, "127.0.0.7", "relayuser", "relaypass"};
    auto row = Queue("bob@anywhere.test");
    EXPECT_EQ(Deliver(row), DeliveryOutcome::Delivered);
    ASSERT_EQ(peers.Messages().size(), 1u);
    EXPECT_EQ(peers.Messages()[0].envelope["login"], "relayuser");
    EXPECT_EQ(SendEvents(), (std::vector<std::pair<bool, std::string>>{{true, "127.0.0.7"}}));

    settings.relay.password = "wrongpass";
    auto refused = Queue("carol@anywhere.test");
    EXPECT_EQ(Deliver(refused), DeliveryOutcome::GivenUp);
    EXPECT_FALSE(State(refused.msgId).exists);
    // "pass" matches both passwords, so no event may carry either one.
    for (const auto& [ok, detail] : SendEvents()) EXPECT_FALSE(Has(detail, "pass")) << detail;
    auto reports = Reports("alice@office.test");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Has(reports[0], "    This mail won't be sent in the future.\r\n"));
    EXPECT_FALSE(Has(reports[0], "wrongpass"));
}

// The isp row stores its password encrypted with the mailbox key and asks for login (tAuth 1). The
// plain row has no credentials and tAuth 0.
TEST_F(DeliveryWorkerTest, IspRouteLogsInWhenItsMailboxAsksForIt) {
    store.Db().ExecScript(
        "INSERT INTO aInetBox (tCaption, tInetMail, tUser, tPasswd, tLocalBox, tSmtp, tUseSmtp, tAuth) VALUES"
        " ('isp', 'alice@isp.test', 'ispuser', '" + EncryptText("isppass", kMailboxKey) +
        "', 'alice@office.test', 'smtp.isp.test', 1, 1),"
        " ('plain', 'carol@isp.test', '', '', 'carol@office.test', '127.0.0.9', 1, 0)");
    auto withAuth = Queue("bob@far.test", "alice@isp.test", "smtp.isp.test");
    auto withoutAuth = Queue("bob@far.test", "carol@isp.test", " 127.0.0.9 ");
    EXPECT_EQ(Deliver(withAuth), DeliveryOutcome::Delivered);
    EXPECT_EQ(Deliver(withoutAuth), DeliveryOutcome::Delivered);
    auto got = peers.Messages();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].envelope["server"], "127.0.0.8");
    EXPECT_EQ(got[0].envelope["login"], "ispuser");
    EXPECT_EQ(got[0].envelope["helo"], "mail.isp.test");
    EXPECT_EQ(got[1].envelope["server"], "127.0.0.9");
    EXPECT_EQ(got[1].envelope["login"], "");
    EXPECT_EQ(SendEvents(), (std::vector<std::pair<bool, std::string>>{{true, "smtp.isp.test"}, {true, "127.0.0.9"}}));
}

// Permanent replies, a nonexistent domain and a null MX are given up, which removes the row and
// its file. Greylisting, a refused connection and SERVFAIL keep the row with sending cleared.
// Every case writes one failure event and one report.
TEST_F(DeliveryWorkerTest, OutcomeTable) {
    struct Case {
        std::string rcpt;
        DeliveryOutcome outcome;
        std::int64_t sendTime;     // of a kept row
        std::string detail;        // part of the failure event's detail
        std::string attention;     // the report's attention line
    } cases[] = {
        {"bob@reject.test", DeliveryOutcome::GivenUp, -1, "5.1.1 no such user", "    This mail won't be sent in the future."},
        {"bob@grey.test", DeliveryOutcome::Kept, 2, "4.7.1 greylisted", "This mail will be send later."},
        {"bob@down.test", DeliveryOutcome::Kept, 1, "mx.down.test: Connection refused", "This mail will be send later."},
        // DNS: a domain that does not exist or takes no mail is given up at once; a
        // failing server leaves the question open.
        {"bob@nowhere.test", DeliveryOutcome::GivenUp, -1, "nowhere.test: the domain does not exist",
         "    This mail won't be sent in the future."},
        {"bob@void.test", DeliveryOutcome::GivenUp, -1, "void.test: the domain accepts no mail (null MX)",
         "    This mail won't be sent in the future."},
        {"bob@broken.test", DeliveryOutcome::Kept, 1, "broken.test", "This mail will be send later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rcpt);
        // Clearing events and local messages makes each case's counts start from zero.
        store.Db().ExecScript("DELETE FROM aEvent; DELETE FROM aLocalMsg;");
        auto row = Queue(c.rcpt);
        EXPECT_EQ(Deliver(row), c.outcome);
        Row state = State(row.msgId);
        EXPECT_EQ(state.exists, c.sendTime >= 0);
        EXPECT_EQ(state.file, c.sendTime >= 0);
        if (state.exists) {
            EXPECT_EQ(state.sendTime, c.sendTime);
            EXPECT_FALSE(state.sending);
        }
        auto events = SendEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_FALSE(events[0].first);
        EXPECT_TRUE(Has(events[0].second, c.detail)) << events[0].second;
        auto reports = Reports("alice@office.test");
        ASSERT_EQ(reports.size(), 1u);
        // The attention line stands alone between blank lines, so matching with the CRLF pairs
        // checks its whole line.
        EXPECT_TRUE(Has(reports[0], "\r\n\r\n" + c.attention + "\r\n\r\n")) << reports[0];
        EXPECT_TRUE(Has(reports[0], c.detail));
    }
    // None of these recipients may reach any peer.
    EXPECT_TRUE(peers.Messages().empty());
}

// A bound UDP socket that is never read acts as a DNS server that stays silent. Binding to port 0
// lets the kernel choose the port, which getsockname then reads back.
TEST_F(DeliveryWorkerTest, SilentDnsServerKeepsTheMessage) {
    int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    // Replaces the resolver setting so the only DNS server is the silent socket.
    test::WriteSystemSnm(install.Root(), {"127.0.0.1:" + std::to_string(ntohs(address.sin_port))}, peers.SmtpPort());
    // Shortens the wait so the test does not take five seconds.
    settings.dnsTimeout = 500ms;
    auto row = Queue("bob@direct.test");
    // The socket stays open until the delivery returns, so queries are neither answered nor
    // refused. A timeout counts as a temporary failure.
    EXPECT_EQ(Deliver(row), DeliveryOutcome::Kept);
    ::close(silent);
    EXPECT_EQ(State(row.msgId).sendTime, 1);
    EXPECT_TRUE(State(row.msgId).file);
    ASSERT_EQ(SendEvents().size(), 1u);
    auto reports = Reports("alice@office.test");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(Has(reports[0], "This mail will be send later."));
}

// Exchangers get opportunistic TLS, and the .20 case shows that even the rogue certificate is
// accepted. If EHLO is refused, the worker falls back to HELO. If the handshake with .24 fails,
// the worker reconnects and sends in the clear.
TEST_F(DeliveryWorkerTest, ExchangersGetEhloAndTlsWhenTheyCanAndHeloOrTheClearWhenNot) {
    struct Case {
        std::string rcpt, server, verb, tls;
    } cases[] = {
        {"bob@tls.test", "127.0.0.20", "EHLO", "1"},     // STARTTLS offered, any certificate
        {"bob@helo.test", "127.0.0.21", "HELO", "0"},    // EHLO refused
        {"bob@oldtls.test", "127.0.0.24", "EHLO", "0"},  // the handshake fails: again without TLS
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rcpt);
        size_t before = peers.Messages().size();
        EXPECT_EQ(Deliver(Queue(c.rcpt)), DeliveryOutcome::Delivered);
        auto got = peers.Messages();
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back().envelope["server"], c.server);
        EXPECT_EQ(got.back().envelope["verb"], c.verb);
        EXPECT_EQ(got.back().envelope["helo"], "mail.office.test");
        EXPECT_EQ(got.back().envelope["tls"], c.tls);
        EXPECT_TRUE(Has(got.back().data, "\r\n.starts with a dot\r\nbody\r\n"));
    }
}

// With the CA file set, relay certificates are verified. Each case clears the events and counts
// messages from `before`.
TEST_F(DeliveryWorkerTest, RelayOverTlsWithVerifiedCertificateWhenRequired) {
    struct Case {
        std::string relay;
        bool require;
        DeliveryOutcome outcome;
        std::string detail;  // of the failure event
    } cases[] = {
        // Only AUTH PLAIN, offered only after STARTTLS.
        {"127.0.0.22", false, DeliveryOutcome::Delivered, ""},
        {"127.0.0.22", true, DeliveryOutcome::Delivered, ""},
        {"127.0.0.23", true, DeliveryOutcome::Kept, "127.0.0.23: TLS handshake failed: certificate verify failed"},
        {"127.0.0.7", true, DeliveryOutcome::Kept, "127.0.0.7: the server does not offer STARTTLS"},
    };
    settings.caFile = certs.CaFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relay + (c.require ? " required" : ""));
        store.Db().ExecScript("DELETE FROM aEvent;");
        size_t before = peers.Messages().size();
        settings.relay = {true, c.relay, "relayuser", "relaypass"};
        settings.requireTls = c.require;
        auto row = Queue("bob@anywhere.test");
        EXPECT_EQ(Deliver(row), c.outcome);
        auto got = peers.Messages();
        auto events = SendEvents();
        ASSERT_EQ(events.size(), 1u);
        if (c.outcome == DeliveryOutcome::Delivered) {
            ASSERT_EQ(got.size(), before + 1);
            EXPECT_EQ(got.back().envelope["server"], c.relay);
            EXPECT_EQ(got.back().envelope["login"], "relayuser");
            EXPECT_EQ(got.back().envelope["tls"], "1");
            EXPECT_TRUE(events[0].first);
        } else {
            EXPECT_EQ(got.size(), before);
            EXPECT_EQ(State(row.msgId).sendTime, 1);
            EXPECT_TRUE(State(row.msgId).file);
            EXPECT_FALSE(events[0].first);
            EXPECT_TRUE(Has(events[0].second, c.detail)) << events[0].second;
        }
    }
}

// An address with an empty domain is kept with one counted failure and sending cleared, but it
// writes no event and no report.
TEST_F(DeliveryWorkerTest, RecipientWithoutDomainIsCountedOnlyOnce) {
    auto row = Queue("bob@");
    EXPECT_EQ(Deliver(row), DeliveryOutcome::Kept);
    EXPECT_EQ(State(row.msgId).sendTime, 1);
    EXPECT_FALSE(State(row.msgId).sending);
    EXPECT_TRUE(SendEvents().empty());
    EXPECT_TRUE(Reports("alice@office.test").empty());
}

// Greylisting gives a report whose reason is the reply without its code, indented four spaces. The
// report ends with the original text plus one more ".\r\n".
TEST_F(DeliveryWorkerTest, ReportText) {
    auto row = Queue("bob@grey.test");
    Deliver(row);
    auto reports = Reports("alice@office.test");
    ASSERT_EQ(reports.size(), 1u);
    const std::string& r = reports[0];
    // The daemon address is the sender and the local sender is the recipient.
    EXPECT_TRUE(Has(r, "From: MAILER-DAEMON@localhost\r\nTo: alice@office.test\r\nSubject: Undelivered Mail\r\n"));
    EXPECT_TRUE(Has(r, "\r\nDate: "));
    EXPECT_TRUE(Has(r, "\r\nMessage-ID: <"));
    EXPECT_TRUE(Has(r, "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"));
    std::string body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(body,
              "=== Undelivered Reason ===\r\n\r\n"
              "    4.7.1 greylisted, try later\r\n\r\n\r\n"
              "=== Undelivered Mail Subject ===\r\n\r\n"
              "    Hello\r\n\r\n"
              "=== Attention ===\r\n\r\n"
              "This mail will be send later.\r\n\r\n"
              "=== Following is a few top rows of Original Message ===\r\n\r\n"
              "Received: from client by office\r\nFrom: alice@office.test\r\nSubject: Hello\r\n\r\n"
              ".starts with a dot\r\nbody\r\n.\r\n.\r\n");
}

// The outside sender's report goes to the watch list, From the manager address and To the outside
// sender. The administrator's own mail and the empty sender get no report.
TEST_F(DeliveryWorkerTest, ReportsGoOnlyToLocalSendersAndNeverToTheAdministrator) {
    store.Db().ExecScript("INSERT INTO aWatch (tMail) VALUES ('boss@office.test')");
    settings.mailManage = "postmaster@office.test";
    Deliver(Queue("bob@grey.test", "stranger@outside.test"));
    Deliver(Queue("bob@grey.test", "postmaster@office.test"));
    Deliver(Queue("bob@grey.test", ""));
    // Only the watch list saw the outside sender's report; nothing else was stored.
    EXPECT_EQ(Reports("boss@office.test").size(), 1u);
    // Only one local message exists in total, which rules out copies stored elsewhere.
    auto& q = store.Db().Prepare("SELECT COUNT(*) FROM aLocalMsg");
    q.Bind({});
    q.Step();
    EXPECT_EQ(q.Int(0), 1);
    q.Reset();
    EXPECT_TRUE(Has(Reports("boss@office.test")[0], "From: postmaster@office.test\r\nTo: stranger@outside.test"));
}

// With a 60-minute limit, a date 61 minutes old is expired. Releasing the first row makes it
// eligible for the purge. The second row stays marked as sending, so the purge leaves it alone.
TEST_F(DeliveryWorkerTest, ExpiryPurgeRemovesRowsAndFilesAndTellsTheirSenders) {
    settings.expiredMinutes = 60;
    std::string old = DbDateTime(std::time(nullptr) - 61 * 60);
    auto expired = Queue("x@far.test", "alice@office.test", "", old);
    store.ReleaseSending(expired.msgId);
    auto heldElsewhere = Queue("y@far.test", "alice@office.test", "", old);
    auto young = Queue("bob@grey.test");
    // Delivering a young message runs the purge as well.
    EXPECT_EQ(Deliver(young), DeliveryOutcome::Kept);
    EXPECT_FALSE(State(expired.msgId).exists);
    EXPECT_FALSE(State(expired.msgId).file);
    EXPECT_TRUE(State(heldElsewhere.msgId).exists);
    auto reports = Reports("alice@office.test");
    ASSERT_EQ(reports.size(), 2u);  // the expired message's, then the failed attempt's
    EXPECT_TRUE(Has(reports[0], "    Not delivered within 60 minutes\r\n"));
    EXPECT_TRUE(Has(reports[0], "won't be sent in the future"));
    EXPECT_TRUE(Has(reports[1], "will be send later"));

    // The held row's own failure purges it, and its report says it is given up.
    EXPECT_EQ(Deliver(heldElsewhere), DeliveryOutcome::GivenUp);
    EXPECT_FALSE(State(heldElsewhere.msgId).exists);
    EXPECT_FALSE(State(heldElsewhere.msgId).file);
    reports = Reports("alice@office.test");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_TRUE(Has(reports[2], "won't be sent in the future"));
}

TEST_F(DeliveryWorkerTest, ResetConnectionsAreRepeatedUpToTwentyDialogues) {
    test::RawListener reset("127.0.0.11", peers.SmtpPort(), test::RawListener::Mode::Reset);
    settings.relay = {true, "127.0.0.11", "", ""};
    auto row = Queue("bob@far.test");
    EXPECT_EQ(Deliver(row), DeliveryOutcome::Kept);
    // The worker stops after exactly twenty dialogues and then keeps the row with one failure.
    EXPECT_EQ(reset.Accepted(), 20);
    EXPECT_EQ(State(row.msgId).sendTime, 1);
}

}  // namespace
}  // namespace orvex
