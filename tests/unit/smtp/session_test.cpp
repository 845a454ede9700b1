// Wire-exact dialogues of the SMTP session over a real install directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <asio/ssl.hpp>

#include "smtp/message_acceptance.h"
#include "tests/unit/smtp/smtp_dialogue.h"

namespace orvex::smtp::test {
namespace {

// The unknown-command reply appends the argument text after this prefix. For AUTH before EHLO and
// for a bare AUTH it ends with the literal "%s".
const std::string kNotUnderstood = "500 Syntax Error - Command not understood: ";

TEST(SmtpSession, CommandTableBeforeAndAfterTheGreeting) {
    Office office;
    Dialogue d(office);
    EXPECT_EQ(SmtpSession::Greeting().wire, "220 +OK Welcome to Orvex4604 ESMTP Server\r\n");
    // Before a greeting, only NOOP and RSET succeed. A refused MAIL leaves no sender, so RCPT
    // still gets 503. A sender is taken from the angle brackets even after a display name. A
    // recipient is taken without brackets after "TO:" and a space. STARTTLS without a TLS context
    // counts as plain syntax error, and so does an empty line.
    Expect(d, {
               {"NOOP", "250 Ok"},
               {"MAIL FROM:<a@b.example>", "501 Polite people say HELO"},
               {"RCPT TO:<ann@office.example>", "503 "},
               {"DATA", "503 "},
               {"AUTH LOGIN", kNotUnderstood + "%s"},
               {"RSET", "250 Ok"},
               {"HELO", "501 Syntax Error in parameters or arguments"},
               {"helo client.example", "250 Hello client.example"},
               {"HELO again", "503 "},
               {"EHLO again", "503 "},
               {"AUTH LOGIN", kNotUnderstood + "%s"},  // HELO, not EHLO
               {"RSET", "250 Ok"},
               {"HELO again", "503 "},  // one greeting per connection, RSET or not
               {"MAIL a@b.example", "501 Parameter error! Example: mail from:<user@example.com>"},
               {"RCPT TO:<ann@office.example>", "503 "},  // the refused MAIL left no sender
               {"MAIL FROM:<a@b.example", "501 Parameter error! Example: mail from:<user@example.com>"},
               {"mail from: Some One <x@y.example>", "250 x@y.example Address Okay"},
               {"DATA", "503 "},
               {"RCPT ann@office.example", "501 Command parameter error! Example: rcpt to:<user@example.com>"},
               {"RCPT TO:<>", "501 Command parameter error! Example: rcpt to:<user@example.com>"},
               {"rcpt to:<ann@office.example>", "250 ann@office.example Address Okay"},
               {"RCPT TO:<nobody@office.example>", "550 nobody@office.example: Invalid MailBox."},
               {"RCPT TO:<team@office.example>", "250 team@office.example Address Okay"},
               {"RCPT TO: far@elsewhere.example", "250 far@elsewhere.example Address Okay"},
               {"HELP", kNotUnderstood},
               {"VRFY ann", kNotUnderstood + "ann"},
               {"EXPN team", kNotUnderstood + "team"},
               {"SOML x", kNotUnderstood + "x"},
               {"SEND x", kNotUnderstood + "x"},
               {"SAML x", kNotUnderstood + "x"},
               {"TURN", kNotUnderstood},
               {"STARTTLS", "500 Syntax Error"},
               {"", "500 Syntax Error"},
               {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
           });
    // An accepted message ends the transaction, so RCPT and DATA need a new MAIL. A null sender is
    // echoed as an empty address between two spaces.
    EXPECT_EQ(d.SendData("Subject: hi\r\n\r\nbody\r\n"), "250 Ok\r\n");
    Expect(d, {
               {"RCPT TO:<ann@office.example>", "503 "},
               {"DATA", "503 "},
               {"MAIL FROM:<>", "250  Address Okay"},
               {"RSET", "250 Ok"},
               {"DATA", "503 "},
           });
    auto quit = d.session->OnLine("QUIT");
    EXPECT_EQ(quit.wire, "221 Signing Off\r\n");
    // QUIT is the reply that asks the caller to close the connection.
    EXPECT_TRUE(quit.close);
}

TEST(SmtpSession, EhloRepliesWithThreeLines) {
    Office office;
    Dialogue d(office);
    // Without a TLS context EHLO offers AUTH LOGIN and no STARTTLS, and the second line comes from
    // hostWord.
    EXPECT_EQ(d.Send("EHLO client"), "250-mail.office.example\r\n250-AUTH LOGIN\r\n250 HELP\r\n");
    EXPECT_EQ(d.Send("MAIL FROM:<a@b.example>"), "250 a@b.example Address Okay\r\n");
}

TEST(SmtpSession, StartTlsOffersAndStartsOverAndLoginWaitsForTls) {
    Office office;
    SessionSettings settings = Dialogue::Defaults();
    // With a TLS context and loginNeedsTls, EHLO offers STARTTLS in place of AUTH LOGIN, and AUTH
    // LOGIN is refused with 538 until TLS runs.
    settings.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    settings.loginNeedsTls = true;
    Dialogue d(office, settings);  // the client is 192.0.2.7, not on this machine
    Expect(d, {
               {"EHLO client", "250-mail.office.example\r\n250-STARTTLS\r\n250 HELP"},
               {"AUTH LOGIN", "538 5.7.11 Encryption required for requested authentication mechanism"},
               {"MAIL FROM:<a@b.example>", "250 a@b.example Address Okay"},
               {"STARTTLS now", "501 Syntax error (no parameters allowed)"},
           });
    Reply start = d.session->OnLine("STARTTLS");
    EXPECT_EQ(start.wire, "220 Ready to start TLS\r\n");
    // The session only flags the upgrade. The caller does the handshake and then calls TlsStarted.
    EXPECT_TRUE(start.startTls);
    // TlsStarted resets the session as if just connected. After it, EHLO offers AUTH LOGIN and
    // STARTTLS is no longer known.
    d.session->TlsStarted();
    Expect(d, {
               // Nothing said before TLS counts: greeting and sender are gone.
               {"MAIL FROM:<a@b.example>", "501 Polite people say HELO"},
               {"EHLO client", "250-mail.office.example\r\n250-AUTH LOGIN\r\n250 HELP"},
               {"STARTTLS", "500 Syntax Error"},
               {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
               {"YW5uQG9mZmljZS5leGFtcGxl", "334 UGFzc3dvcmQ6"},
               {"c2VjcmV0", "235 welcome ann@office.example"},
           });
}

struct AuthCase {
    const char* name;
    std::vector<Step> steps;
    bool authenticated;
};

TEST(SmtpSession, AuthLoginExchanges) {
    const std::string user = "YW5uQG9mZmljZS5leGFtcGxl";  // ann@office.example
    // An unknown user is only found at the password step. An empty or non-base64 user fails at
    // once. AUTH PLAIN is always refused, and a bare AUTH is not understood at all.
    const std::vector<AuthCase> cases = {
        {"correct", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {user, "334 UGFzc3dvcmQ6"},
                     {"c2VjcmV0", "235 welcome ann@office.example"}}, true},
        {"password with blanks", {{"auth login", "334 VXNlcm5hbWU6"}, {user, "334 UGFzc3dvcmQ6"},
                                  {"IHNlY3JldCA=", "235 welcome ann@office.example"}}, true},
        {"initial response", {{"AUTH LOGIN " + user, "334 UGFzc3dvcmQ6"},
                              {"c2VjcmV0", "235 welcome ann@office.example"}}, true},
        {"wrong password", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {user, "334 UGFzc3dvcmQ6"},
                            {"d3Jvbmc=", "535 Authentication Failed"}}, false},
        {"not a full address", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"YW5u", "334 UGFzc3dvcmQ6"},
                                {"c2VjcmV0", "535 Authentication Failed"}}, false},
        {"empty user", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"  ", "535 Authentication Failed"}}, false},
        {"empty password", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {user, "334 UGFzc3dvcmQ6"},
                            {"", "535 Authentication Failed"}}, false},
        {"not base64", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"*", "535 Authentication Failed"}}, false},
        {"plain", {{"AUTH PLAIN AGFubkBvZmZpY2UuZXhhbXBsZQBzZWNyZXQ=", "535 Authentication Failed"}}, false},
        {"no mechanism", {{"AUTH", kNotUnderstood + "%s"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Office office;
        Dialogue d(office);
        d.Send("EHLO client");
        Expect(d, c.steps);
        EXPECT_EQ(d.session->Authenticated(), c.authenticated);
        // Every exchange, successful or not, leaves the session reading commands again.
        EXPECT_EQ(d.Send("NOOP"), "250 Ok\r\n");  // back to commands
    }
}

TEST(SmtpSession, OnlyAnExchangeThatReachesTheCheckChangesTheLogin) {
    Office office;
    Dialogue d(office);
    d.Send("EHLO client");
    Expect(d, {{"AUTH LOGIN YW5uQG9mZmljZS5leGFtcGxl", "334 UGFzc3dvcmQ6"}, {"c2VjcmV0", "235 welcome ann@office.example"}});
    // The exchange fails before any password check, so the earlier login stays.
    Expect(d, {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"", "535 Authentication Failed"}});
    EXPECT_TRUE(d.session->Authenticated());
    // A refused AUTH PLAIN does clear the earlier login.
    Expect(d, {{"AUTH PLAIN", "535 Authentication Failed"}});
    EXPECT_FALSE(d.session->Authenticated());
}

TEST(SmtpSession, DatabaseErrorsBecomeReplies) {
    Office office;
    Dialogue d(office);
    d.Send("EHLO client");
    d.Send("MAIL FROM:<a@b.example>");
    // Renaming the data file after MAIL makes the next store access fail to open it.
    std::filesystem::rename(office.install.Root() / "Mail.dat", office.install.Root() / "Mail.gone");
    std::string rcpt = d.Send("RCPT TO:<ann@office.example>");
    EXPECT_TRUE(rcpt.starts_with("451 cannot open database ")) << rcpt;
    // At RCPT the error becomes one 451 line.
    EXPECT_EQ(rcpt.find("\r\n"), rcpt.size() - 2);
    Expect(d, {{"AUTH LOGIN YW5uQG9mZmljZS5leGFtcGxl", "334 UGFzc3dvcmQ6"}});
    std::string auth = d.Send("c2VjcmV0");
    EXPECT_TRUE(auth.starts_with("535-cannot open database ")) << auth;
    // At the password check the error comes first as a 535- continuation, followed by the usual
    // failure line.
    EXPECT_TRUE(auth.ends_with("\r\n535 Authentication Failed\r\n")) << auth;
}

// ---- The recipient decision ----

struct RecipientCase {
    // "Y" or "N": whether relaying and group recipients need a login.
    const char* auth;
    bool inFilter;
    const char* senderFiltered;
    bool login;  // AUTH LOGIN as ann first
    const char* from;
    const char* rcpt;
    std::string reply;
};

TEST(SmtpSession, RecipientDecision) {
    const std::string k553 = "553 You are not authorized to send mail as <mail from:<out@far.example>>, "
                             "authentication is required. Or Recipient Address doesn't exists.";
    const std::string kFull = "552 The space of this mailbox(full@office.example) has been used out.";
    const std::string kLocked = "550 Mailbox(locked@office.example) has been locked";
    // Open rule: senderFiltered refuses an unknown sender and a local sender whose SendOut is 0,
    // but still lets a local recipient through. The local domain matches in any case. inFilter
    // makes a group recipient invalid. A 0 MB mailbox gives 552 and a locked one 550.
    // Authentication rule: relaying and groups need a login, inFilter adds local recipients, and
    // full or locked mailboxes are refused even after a login.
    const std::vector<RecipientCase> cases = {
        // open rule
        {"N", false, "N", false, "out@far.example", "x@elsewhere.example", "250 x@elsewhere.example Address Okay"},
        {"N", false, "Y", false, "out@far.example", "x@elsewhere.example", "501 Bad From/Recipient Address."},
        {"N", false, "Y", false, "ann@office.example", "x@elsewhere.example", "250 x@elsewhere.example Address Okay"},
        {"N", false, "Y", false, "nosend@office.example", "x@elsewhere.example", "501 Bad From/Recipient Address."},
        {"N", false, "Y", false, "out@far.example", "bob@office.example", "250 bob@office.example Address Okay"},
        {"N", false, "N", false, "out@far.example", "nobody@OFFICE.example", "550 nobody@OFFICE.example: Invalid MailBox."},
        {"N", false, "Y", false, "out@far.example", "nobody@office.example", "501 Bad From/Recipient Address."},
        {"N", false, "N", false, "out@far.example", "team@office.example", "250 team@office.example Address Okay"},
        {"N", true, "N", false, "out@far.example", "team@office.example", "550 team@office.example: Invalid MailBox."},
        {"N", false, "N", false, "out@far.example", "full@office.example", kFull},
        {"N", false, "N", false, "out@far.example", "locked@office.example", kLocked},
        // authentication rule
        {"Y", false, "N", false, "out@far.example", "x@elsewhere.example", k553},
        {"Y", false, "N", true, "out@far.example", "x@elsewhere.example", "250 x@elsewhere.example Address Okay"},
        {"Y", false, "N", false, "out@far.example", "bob@office.example", "250 bob@office.example Address Okay"},
        {"Y", true, "N", false, "out@far.example", "bob@office.example", k553},
        {"Y", true, "N", true, "out@far.example", "bob@office.example", "250 bob@office.example Address Okay"},
        {"Y", false, "N", false, "out@far.example", "team@office.example", k553},
        {"Y", false, "Y", true, "out@far.example", "nobody@office.example", "250 nobody@office.example Address Okay"},
        {"Y", false, "N", false, "out@far.example", "full@office.example", kFull},
        {"Y", false, "N", true, "out@far.example", "locked@office.example", kLocked},
    };
    // The Office is shared by all cases. The three extra mailboxes are a 0 MB one, a locked one
    // and one with SendOut 0.
    Office office;
    office.AddMailbox("full@office.example", "x", 0);
    office.AddMailbox("locked@office.example", "x");
    office.AddMailbox("nosend@office.example", "x");
    office.Set("UPDATE aLocalBox SET tLocked = 1 WHERE MailBox = 'locked@office.example';"
               "UPDATE aLocalBox SET SendOut = 0 WHERE MailBox = 'nosend@office.example';");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.auth) + (c.inFilter ? " infilter " : " ") + c.senderFiltered +
                     (c.login ? " login " : " ") + c.from + " -> " + c.rcpt);
        SessionSettings settings = Dialogue::Defaults();
        settings.auth = c.auth;
        settings.inFilter = c.inFilter;
        settings.senderFiltered = c.senderFiltered;
        Dialogue d(office, settings);
        d.Send("EHLO client");
        // The comma operator sends both lines of the login only when the case asks for it.
        if (c.login) d.Send("AUTH LOGIN YW5uQG9mZmljZS5leGFtcGxl"), d.Send("c2VjcmV0");
        d.Send("MAIL FROM:<" + std::string(c.from) + ">");
        EXPECT_EQ(d.Send("RCPT TO:<" + std::string(c.rcpt) + ">"), c.reply + "\r\n");
    }
}

// ---- Message acceptance ----

TEST(SmtpSession, SizeLimitIsGreaterThan) {
    Office office;
    SessionSettings settings = Dialogue::Defaults();
    settings.mailLimit = "20";
    Dialogue d(office, settings);
    d.Open("out@far.example", {"ann@office.example"});
    d.Send("DATA");
    // Exactly the limit: 20 octets with the line ends.
    EXPECT_EQ(d.SendData("Subject: s\r\n\r\n1234\r\n"), "250 Ok\r\n");
    d.Send("MAIL FROM:<out@far.example>");
    d.Send("RCPT TO:<ann@office.example>");
    d.Send("DATA");
    EXPECT_EQ(d.SendData("Subject: s\r\n\r\n12345\r\n"),
              "552 Your message exceeds maxinum(20). This server won't accept it\r\n");
    // The transaction stands: DATA may come again.
    EXPECT_EQ(d.Send("DATA"), "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
    EXPECT_EQ(d.SendData("short\r\n"), "250 Ok\r\n");
    // tSize holds the stored length without the stamp line, so "short" plus CR LF is 7.
    EXPECT_EQ(office.Column("SELECT tSize FROM aLocalMsg ORDER BY rowid"), (std::vector<std::string>{"20", "7"}));
}

TEST(SmtpSession, RecipientLimitIsGreaterThan) {
    Office office;
    SessionSettings settings = Dialogue::Defaults();
    // Two recipients are within the limit. A third refuses the message with 554 and stores no copy
    // at all.
    settings.rcptCount = "2";
    Dialogue d(office, settings);
    d.Open("out@far.example", {"ann@office.example", "bob@office.example"});
    d.Send("DATA");
    EXPECT_EQ(d.SendData("two\r\n"), "250 Ok\r\n");
    d.Send("MAIL FROM:<out@far.example>");
    for (auto r : {"ann@office.example", "bob@office.example", "x@elsewhere.example"}) d.Send("RCPT TO:<" + std::string(r) + ">");
    d.Send("DATA");
    EXPECT_EQ(d.SendData("three\r\n"), "554 Recipients's count exceeded Server setting (2)\r\n");
    EXPECT_EQ(office.Column("SELECT COUNT(*) FROM aLocalMsg")[0], "2");
    EXPECT_EQ(office.Column("SELECT COUNT(*) FROM aOutMsg")[0], "0");
}

TEST(SmtpSession, ALimitThatIsNoNumberRefusesEveryMessage) {
    Office office;
    SessionSettings settings = Dialogue::Defaults();
    // An empty limit cannot be converted, so every message gets 451 with the conversion error
    // appended.
    settings.mailLimit = "";
    Dialogue d(office, settings);
    d.Open("out@far.example", {"ann@office.example"});
    d.Send("DATA");
    EXPECT_EQ(d.SendData("x\r\n"),
              "451 Your mail hasn't been accepted by this mail server. Please contact the administrator to resolve "
              "this problem.('' is not a valid integer value)\r\n");
    EXPECT_EQ(office.Column("SELECT COUNT(*) FROM aLocalMsg")[0], "0");
}

TEST(SmtpSession, StoredCopiesCarryTheStampAndTheUnstuffedData) {
    Office office;
    Dialogue d(office);
    d.Open("out@far.example", {"ann@office.example", "team@office.example", "x@elsewhere.example"});
    d.Send("DATA");
    // Only a line led by two or more periods loses one. A line with a single leading period is
    // kept as it came.
    EXPECT_EQ(d.SendData("Subject: dots\r\n\r\n..two periods\r\n.one period\r\n...\r\nend\r\n"), "250 Ok\r\n");
    const std::string body = "Subject: dots\r\n\r\n.two periods\r\n.one period\r\n..\r\nend\r\n";
    auto rcpts = office.Column("SELECT tRcpt FROM aLocalMsg ORDER BY rowid");
    // The group expands into its members in stored order, so the first mailbox gets one copy
    // directly and one through the group.
    EXPECT_EQ(rcpts, (std::vector<std::string>{"ann@office.example", "ann@office.example", "bob@office.example"}));
    EXPECT_EQ(office.Column("SELECT tRcpt FROM aOutMsg")[0], "x@elsewhere.example");
    auto ids = office.Column("SELECT tMsgID FROM aLocalMsg UNION ALL SELECT tMsgID FROM aOutMsg");
    ASSERT_EQ(ids.size(), 4u);
    for (const auto& id : ids) {
        std::string text = orvex::test::ReadFile(office.install.DataDir() / id);
        ASSERT_TRUE(text.starts_with("Received: from 192.0.2.7 by Orvex4604; ")) << text;
        // Each copy file is the stamp line followed by exactly the unstuffed data.
        EXPECT_EQ(text.substr(text.find("\r\n") + 2), body);
    }
    // tSize and tSubject come from the data without the stamp.
    EXPECT_EQ(office.Column("SELECT DISTINCT tSize FROM aLocalMsg")[0], std::to_string(body.size()));
    EXPECT_EQ(office.Column("SELECT DISTINCT tSubject FROM aLocalMsg")[0], "dots");
}

TEST(SmtpSession, StampLineLayout) {
    const char* saved = std::getenv("TZ");
    std::string previous = saved ? saved : "";
    // A POSIX TZ offset has the opposite sign: "-8" means 8 hours ahead of UTC, so the stamp shows
    // +0800.
    setenv("TZ", "XST-8", 1);
    tzset();
    EXPECT_EQ(StampLine("192.0.2.7", 1796976234), "Received: from 192.0.2.7 by Orvex4604; Fri, 11 Dec 2026 16:03:54 +0800");
    setenv("TZ", "XST+3", 1);
    tzset();
    // "+3" gives -0300, and an IPv6 peer is written without brackets.
    EXPECT_EQ(StampLine("::1", 1796976234), "Received: from ::1 by Orvex4604; Fri, 11 Dec 2026 05:03:54 -0300");
    // The old TZ is put back, or removed if unset, so later tests see the original zone.
    if (saved) setenv("TZ", previous.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace orvex::smtp::test
