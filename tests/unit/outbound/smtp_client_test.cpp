// The client dialogue: the DATA payload rules, and whole dialogues with loopback
// servers, each failure classified by its kind.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include "store/text_util.h"

#include "smtp/outbound/smtp_client.h"
#include "tests/unit/outbound/loopback_peers.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(DataPayload, DoublesLeadingPeriodsAndDropsAClosingPeriodLine) {
    struct Case {
        Lines lines;
        std::string payload;
    } cases[] = {
        {{"Subject: a", "", "body"}, "Subject: a\r\n\r\nbody\r\n"},
        {{"Subject: a", "", ".hidden", "..two", "."}, "Subject: a\r\n\r\n..hidden\r\n...two\r\n"},
        {{"a", " . \t"}, "a\r\n"},             // a last line that trims to "." is left out
        {{"a", "  last  "}, "a\r\nlast\r\n"},  // the last line is trimmed
        {{"a", ".", "b"}, "a\r\n..\r\nb\r\n"},  // a "." line inside is sent doubled
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DataPayload(c.lines), c.payload);
}

TEST(DataPayload, ALoneLfOrCrInTheTextNeverReachesTheWire) {
    // Stored text split as the delivery worker splits it: a lone LF or CR ends a line,
    // so a "." after it is doubled and no LF "." LF ever ends the data at the next hop.
    EXPECT_EQ(DataPayload(SplitLines("a\n.\nMAIL FROM:<ceo@x>\r.\rb\r\n")),
              "a\r\n..\r\nMAIL FROM:<ceo@x>\r\n..\r\nb\r\n");
}

TEST(HeloName, MailDotSenderDomain) {
    EXPECT_EQ(HeloName("alice@office.test"), "mail.office.test");
    EXPECT_EQ(HeloName("postmaster"), "mail.postmaster");
}

class SmtpClientTest : public ::testing::Test {
protected:
    SmtpClientTest() {
        options.port = peers.SmtpPort();
        options.dnsServers = {peers.DnsServer()};
        options.dnsTimeout = 5s;
        options.connectTimeout = 5s;
        options.replyTimeout = 5s;
    }
    // Runs one dialogue; the failure it raised, or nullopt when the message went.
    std::optional<DeliveryError> Send(const std::string& host, const std::string& rcpt, SmtpLogin login = {}) {
        try {
            SendMail(host, login, "alice@office.test", rcpt, {"Subject: hi", "", ".dot", "body", "."}, options);
            return std::nullopt;
        } catch (const DeliveryError& e) {
            return e;
        }
    }

    test::LoopbackPeers peers{R"({"zone": {"mx.named.test": {"A": ["127.0.0.2"]}},
        "smtp": [{"ip": "127.0.0.2", "rcpt": {"nobody@x.test": "550 5.1.1 no such user",
                                             "later@x.test": "451 4.7.1 try again"}},
                 {"ip": "127.0.0.3", "auth": {"user": "secret"}},
                 {"ip": "127.0.0.8", "auth": {"user": "secret"}, "auth_mechanisms": ["LOGIN"]},
                 {"ip": "127.0.0.4", "greeting": "554 5.3.2 no service"}]})"};
    SmtpClientOptions options;
};

TEST_F(SmtpClientTest, DeliversByNameWithTheExactDialogue) {
    EXPECT_FALSE(Send("mx.named.test", "bob@x.test"));
    auto got = peers.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].envelope["helo"], "mail.office.test");
    EXPECT_EQ(got[0].envelope["mail_from"], "alice@office.test");
    EXPECT_EQ(got[0].envelope["rcpt"], "bob@x.test");
    // The period doubling is undone by the server; the closing "." line never travels.
    EXPECT_EQ(got[0].data, "Subject: hi\r\n\r\n.dot\r\nbody\r\n");
}

TEST_F(SmtpClientTest, AuthPlainOrLoginAsOffered) {
    // 127.0.0.3 offers PLAIN and LOGIN, 127.0.0.8 only LOGIN.
    for (const char* server : {"127.0.0.3", "127.0.0.8"}) {
        SCOPED_TRACE(server);
        size_t before = peers.Messages().size();
        EXPECT_FALSE(Send(server, "bob@x.test", {true, "user", " secret "}));  // password trimmed
        ASSERT_EQ(peers.Messages().size(), before + 1);
        EXPECT_EQ(peers.Messages().back().envelope["login"], "user");
        auto wrong = Send(server, "bob@x.test", {true, "user", "wrong"});
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->kind(), FailureKind::Reply);
        EXPECT_EQ(wrong->code(), 535);
    }
}

TEST_F(SmtpClientTest, FailuresAreClassified) {
    test::RawListener reset("127.0.0.6", peers.SmtpPort(), test::RawListener::Mode::Reset);
    struct Case {
        std::string host, rcpt;
        FailureKind kind;
        int code;
        std::string text;  // a part of what()
    } cases[] = {
        {"127.0.0.2", "nobody@x.test", FailureKind::Reply, 550, "5.1.1 no such user\r\n"},
        {"127.0.0.2", "later@x.test", FailureKind::Reply, 451, "4.7.1 try again\r\n"},
        {"127.0.0.4", "bob@x.test", FailureKind::Reply, 554, "5.3.2 no service\r\n"},
        {"127.0.0.5", "bob@x.test", FailureKind::Refused, 0, "127.0.0.5: "},
        {"unknown.named.test", "bob@x.test", FailureKind::HostNotFound, 0, "unknown.named.test"},
        {"127.0.0.6", "bob@x.test", FailureKind::Reset, 0, "127.0.0.6: "},
    };
    for (const auto& c : cases) {
        auto error = Send(c.host, c.rcpt);
        ASSERT_TRUE(error) << c.host << " " << c.rcpt;
        EXPECT_EQ(error->kind(), c.kind) << c.host << " " << c.rcpt << ": " << error->what();
        EXPECT_EQ(error->code(), c.code);
        EXPECT_NE(std::string(error->what()).find(c.text), std::string::npos) << error->what();
    }
    EXPECT_TRUE(peers.Messages().empty());
}

TEST_F(SmtpClientTest, WithoutDnsServersOnlyLiteralsAndTheHostsFileResolve) {
    options.dnsServers.clear();
    auto error = Send("mx.named.test", "bob@x.test");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), FailureKind::HostNotFound);
    EXPECT_TRUE(peers.Queries().empty());
    EXPECT_EQ(Send("localhost", "nobody@x.test").value().kind(), FailureKind::Refused);  // nothing on localhost
}

TEST_F(SmtpClientTest, SilentServerEndsAtTheReplyTimeout) {
    test::RawListener silent("127.0.0.7", peers.SmtpPort(), test::RawListener::Mode::Silent);
    options.replyTimeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto error = Send("127.0.0.7", "bob@x.test");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), FailureKind::Other);
    EXPECT_NE(std::string(error->what()).find("timed out"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(SmtpClientTest, StopEndsAWaitingDialogue) {
    test::RawListener silent("127.0.0.7", peers.SmtpPort(), test::RawListener::Mode::Silent);
    std::stop_source stop;
    std::thread stopper([&] {
        while (silent.Accepted() == 0) std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    try {
        SendMail("127.0.0.7", {}, "a@b.test", "c@d.test", {"x"}, options, stop.get_token());
        ADD_FAILURE() << "no failure";
    } catch (const DeliveryError& e) {
        EXPECT_EQ(e.kind(), FailureKind::Cancelled);
    }
    stopper.join();
}

// A relay (or anyone on the path) answers STARTTLS with its 220 and, in the same
// write, every reply the rest of the dialogue waits for; then it starts TLS for real
// and answers each command over it with 421. Nothing sent in the clear may pass for
// a reply over TLS: the dialogue ends before the handshake.
TEST_F(SmtpClientTest, RepliesBehindTheStartTls220EndTheDialogue) {
    test::TestCertificates certificates({"127.0.0.9"});
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.9"), 0});
    std::atomic<int> commandsOverTls{0};
    std::thread relay([&] {
        asio::ip::tcp::socket socket(io);
        acceptor.accept(socket);
        asio::streambuf in;
        auto readLine = [&in](auto& stream) {
            std::error_code ec;
            std::size_t length = asio::read_until(stream, in, "\r\n", ec);
            in.consume(length);
            return !ec;
        };
        auto say = [](auto& stream, const std::string& text) {
            std::error_code ec;
            asio::write(stream, asio::buffer(text), ec);
        };
        say(socket, "220 relay.test\r\n");
        if (!readLine(socket)) return;  // EHLO
        say(socket, "250-relay.test\r\n250 STARTTLS\r\n");
        if (!readLine(socket)) return;  // STARTTLS
        say(socket,
            "220 go ahead\r\n250 forged\r\n250 forged\r\n250 forged\r\n250 forged\r\n354 forged\r\n"
            "250 forged\r\n221 forged\r\n");
        asio::ssl::context context(asio::ssl::context::tls_server);
        context.use_certificate_chain_file(certificates.ServerCert());
        context.use_private_key_file(certificates.ServerKey(), asio::ssl::context::pem);
        asio::ssl::stream<asio::ip::tcp::socket&> tls(socket, context);
        std::error_code ec;
        tls.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return;
        while (readLine(tls)) {
            ++commandsOverTls;
            say(tls, "421 4.3.0 the real reply\r\n");
        }
    });
    options.port = acceptor.local_endpoint().port();
    auto error = Send("127.0.0.9", "bob@x.test");
    relay.join();
    ASSERT_TRUE(error) << "the forged replies were taken: the message counts as delivered";
    EXPECT_EQ(error->kind(), FailureKind::Other);
    EXPECT_NE(std::string(error->what()).find("after its 220 to STARTTLS"), std::string::npos) << error->what();
    EXPECT_EQ(commandsOverTls.load(), 0);
}

}  // namespace
}  // namespace orvex
