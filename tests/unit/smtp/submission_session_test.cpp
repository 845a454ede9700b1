// The submission port's dialogue: TLS before AUTH, AUTH before MAIL, the modern EHLO
// and the replies with enhanced status codes; the same session and command table as
// port 25.
#include <gtest/gtest.h>

#include <asio/ssl.hpp>

#include "store/base64.h"
#include "tests/unit/smtp/smtp_dialogue.h"

namespace orvex::smtp::test {
namespace {

// Starts from the default dialogue settings and adds a TLS server context. No certificate is
// loaded into it. Its presence is what makes the session advertise and accept STARTTLS, as the
// last test shows by leaving it out.
SessionSettings WithTls() {
    SessionSettings settings = Dialogue::Defaults();
    settings.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    return settings;
}

std::string Plain(std::string_view identity, std::string_view user, std::string_view password) {
    // Appending the char '\0' to a std::string keeps a real NUL byte as the separator; a string
    // literal "\0" would end at its first NUL.
    std::string text = std::string(identity) + '\0' + std::string(user) + '\0' + std::string(password);
    return Base64Encode(text);
}

// Before TLS, STARTTLS is the last capability, with "250 " marking the end of the multi-line
// reply, and AUTH is not offered.
const std::string kEhloBeforeTls =
    "250-mail.office.example\r\n250-PIPELINING\r\n250-SIZE 10000000\r\n250-8BITMIME\r\n"
    "250-ENHANCEDSTATUSCODES\r\n250 STARTTLS";
// After TLS, STARTTLS is gone and AUTH PLAIN LOGIN closes the list instead; the other lines are
// the same as before.
const std::string kEhloAfterTls =
    "250-mail.office.example\r\n250-PIPELINING\r\n250-SIZE 10000000\r\n250-8BITMIME\r\n"
    "250-ENHANCEDSTATUSCODES\r\n250 AUTH PLAIN LOGIN";

TEST(SubmissionSession, GreetingNamesTheHost) {
    Office office;
    Dialogue d(office, WithTls(), SmtpSession::Port::kSubmission);
    EXPECT_EQ(d.session->Opening().wire, "220 mail.office.example ESMTP Orvex4604 Service ready\r\n");
}

// Before EHLO, MAIL is a sequence error (503); after EHLO it is refused for lack of login (530).
// RCPT and DATA stay 503 because no sender was ever accepted, and AUTH of either kind is refused
// until TLS.
TEST(SubmissionSession, NothingBeforeTlsAndLogin) {
    Office office;
    Dialogue d(office, WithTls(), SmtpSession::Port::kSubmission);
    Expect(d, {
                  {"MAIL FROM:<ann@office.example>", "503 5.5.1 Bad sequence of commands"},
                  {"EHLO client", kEhloBeforeTls},
                  {"AUTH PLAIN " + Plain("", "ann@office.example", "secret"),
                   "530 5.7.0 Must issue a STARTTLS command first"},
                  {"AUTH LOGIN", "530 5.7.0 Must issue a STARTTLS command first"},
                  {"MAIL FROM:<ann@office.example>", "530 5.7.0 Authentication required"},
                  {"RCPT TO:<bob@office.example>", "503 5.5.1 Bad sequence of commands"},
                  {"DATA", "503 5.5.1 Bad sequence of commands"},
                  {"STARTTLS now", "501 5.5.4 Syntax error (no parameters allowed)"},
                  {"VRFY ann", "502 5.5.1 Command not implemented"},
                  {"WHAT", "500 5.5.2 Command not recognized"},
                  {"NOOP", "250 2.0.0 Ok"},
              });
    // STARTTLS is sent outside Expect because its reply carries the startTls flag, which tells the
    // caller to switch the connection over.
    Reply start = d.session->OnLine("STARTTLS");
    EXPECT_EQ(start.wire, "220 2.0.0 Ready to start TLS\r\n");
    EXPECT_TRUE(start.startTls);
    // The session leaves the plain state only through this call. The client must then greet again,
    // and that EHLO is the first to offer AUTH.
    d.session->TlsStarted();
    // After TLS a second STARTTLS is out of sequence and MAIL still needs a login. A second AUTH
    // after success is refused. SIZE=20000000 exceeds the advertised 10000000 and gets 552, while
    // SIZE=2000 passes.
    Expect(d, {
                  {"EHLO client", kEhloAfterTls},
                  {"STARTTLS", "503 5.5.1 Bad sequence of commands"},
                  {"MAIL FROM:<ann@office.example>", "530 5.7.0 Authentication required"},
                  {"AUTH CRAM-MD5", "504 5.5.4 Unrecognized authentication type"},
                  {"AUTH PLAIN " + Plain("", "ann@office.example", "wrong"), "535 5.7.8 Authentication credentials invalid"},
                  {"AUTH PLAIN " + Plain("", "ann@office.example", "secret"), "235 2.7.0 Authentication successful"},
                  {"AUTH PLAIN " + Plain("", "ann@office.example", "secret"), "503 5.5.1 Already authenticated"},
                  {"MAIL FROM:<ann@office.example> SIZE=20000000",
                   "552 5.3.4 Message size exceeds fixed maximum message size"},
                  {"MAIL FROM:<ann@office.example> SIZE=2000 BODY=8BITMIME", "250 2.1.0 Sender <ann@office.example> OK"},
                  {"MAIL FROM:<ann@office.example>", "503 5.5.1 Sender already specified"},
                  {"RCPT TO:<bob@office.example>", "250 2.1.5 Recipient <bob@office.example> OK"},
                  // A second greeting resets the transaction but keeps the login.
                  {"EHLO client", kEhloAfterTls},
                  {"DATA", "503 5.5.1 Bad sequence of commands"},
                  {"MAIL FROM:<ann@office.example>", "250 2.1.0 Sender <ann@office.example> OK"},
                  {"RCPT TO:<bob@office.example>", "250 2.1.5 Recipient <bob@office.example> OK"},
                  {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
              });
    // SendData sends the body with its terminator. Exactly one aLocalMsg row results, for bob, the
    // recipient of the transaction begun after the second EHLO.
    EXPECT_EQ(d.SendData("Subject: hi\r\n\r\nbody\r\n"), "250 2.0.0 Message accepted for delivery\r\n");
    EXPECT_EQ(office.Column("SELECT tRcpt FROM aLocalMsg"), std::vector<std::string>{"bob@office.example"});
    // RSET is still accepted after a delivery, and QUIT closes with 221.
    Expect(d, {{"RSET", "250 2.0.0 Ok"}, {"QUIT", "221 2.0.0 Bye"}});
}

// A logged-in user may send as itself or as a group it belongs to, and as any outside
// address (an ISP mailbox it sends through), never as another mailbox of the office.
TEST(SubmissionSession, SendersOfTheOfficeAreTheLoginsOwn) {
    const std::vector<std::pair<std::string, std::string>> senders = {
        {"ann@office.example", "250 2.1.0 Sender <ann@office.example> OK"},
        {"Ann@Office.Example", "250 2.1.0 Sender <Ann@Office.Example> OK"},
        {"team@office.example", "250 2.1.0 Sender <team@office.example> OK"},
        {"ann@isp.example", "250 2.1.0 Sender <ann@isp.example> OK"},
        {"", "250 2.1.0 Sender <> OK"},
        {"bob@office.example", "553 5.7.1 Sender address <bob@office.example> not owned by the logged-in user"},
        {"ceo@office.example", "553 5.7.1 Sender address <ceo@office.example> not owned by the logged-in user"},
        {"staff@office.example", "553 5.7.1 Sender address <staff@office.example> not owned by the logged-in user"},
    };
    Office office;
    office.Set("INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('staff@office.example', 'bob@office.example')");
    Dialogue d(office, WithTls(), SmtpSession::Port::kSubmission);
    d.session->OnLine("STARTTLS");
    d.session->TlsStarted();
    Expect(d, {{"EHLO client", kEhloAfterTls},
               {"AUTH PLAIN " + Plain("", "ann@office.example", "secret"), "235 2.7.0 Authentication successful"}});
    // Once logged in, a MAIL line is reported as needing the store, so the caller must supply it
    // for the sender check.
    EXPECT_TRUE(d.session->NeedsStore("MAIL FROM:<ann@office.example>"));
    for (const auto& [sender, reply] : senders) {
        SCOPED_TRACE(sender);
        // RSET after each MAIL clears the sender, so the next MAIL is not refused as "Sender
        // already specified".
        Expect(d, {{"MAIL FROM:<" + sender + ">", reply}, {"RSET", "250 2.0.0 Ok"}});
    }
}

// One AUTH exchange as command/reply steps, and whether the session must end up logged in.
struct PlainCase {
    const char* name;
    std::vector<Step> steps;
    bool authenticated;
};

TEST(SubmissionSession, AuthExchanges) {
    // PLAIN with no argument prompts with "334 " and takes the payload on the next line. An
    // identity other than the user gets the same 535 as a wrong password, and so does a payload
    // without NUL separators. "*" cancels with 501. LOGIN asks in two 334 steps.
    const std::vector<PlainCase> cases = {
        {"plain in two steps", {{"AUTH PLAIN", "334 "}, {Plain("", "ann@office.example", "secret"), "235 2.7.0 Authentication successful"}}, true},
        {"plain with its own identity", {{"AUTH PLAIN " + Plain("ann@office.example", "ann@office.example", "secret"), "235 2.7.0 Authentication successful"}}, true},
        {"plain acting for another user", {{"AUTH PLAIN " + Plain("bob@office.example", "ann@office.example", "secret"), "535 5.7.8 Authentication credentials invalid"}}, false},
        {"plain without separators", {{"AUTH PLAIN " + Base64Encode("annsecret"), "535 5.7.8 Authentication credentials invalid"}}, false},
        {"plain cancelled", {{"AUTH PLAIN", "334 "}, {"*", "501 5.0.0 Authentication cancelled"}}, false},
        {"login", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {Base64Encode("ann@office.example"), "334 UGFzc3dvcmQ6"}, {Base64Encode("secret"), "235 2.7.0 Authentication successful"}}, true},
        {"login cancelled", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {"*", "501 5.0.0 Authentication cancelled"}}, false},
        {"login wrong", {{"AUTH LOGIN", "334 VXNlcm5hbWU6"}, {Base64Encode("ann@office.example"), "334 UGFzc3dvcmQ6"}, {Base64Encode("nope"), "535 5.7.8 Authentication credentials invalid"}}, false},
    };
    // Each case gets a new Office and session, so a login from one case cannot carry into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Office office;
        Dialogue d(office, WithTls(), SmtpSession::Port::kSubmission);
        d.session->OnLine("STARTTLS");
        d.session->TlsStarted();
        Expect(d, {{"EHLO client", kEhloAfterTls}});
        Expect(d, c.steps);
        // The login state is checked directly, apart from the reply text.
        EXPECT_EQ(d.session->Authenticated(), c.authenticated);
    }
}

// ChecksPassword is true only for a line that will be tested against a password. AUTH PLAIN with a
// payload is one; bare AUTH PLAIN or AUTH LOGIN only start an exchange.
TEST(SubmissionSession, PasswordLinesAreKnownForTheLoginBrake) {
    Office office;
    Dialogue d(office, WithTls(), SmtpSession::Port::kSubmission);
    d.session->OnLine("STARTTLS");
    d.session->TlsStarted();
    d.Send("EHLO client");
    EXPECT_TRUE(d.session->ChecksPassword("AUTH PLAIN " + Plain("", "ann@office.example", "secret")));
    EXPECT_FALSE(d.session->ChecksPassword("AUTH PLAIN"));
    EXPECT_FALSE(d.session->ChecksPassword("AUTH LOGIN"));
    // While AUTH PLAIN waits for its payload, any next line counts as a password line and needs
    // the store, whatever its text.
    d.Send("AUTH PLAIN");
    EXPECT_TRUE(d.session->ChecksPassword("anything"));
    EXPECT_TRUE(d.session->NeedsStore("anything"));
}

// Without a TLS context, STARTTLS is not advertised and is refused with a temporary 454. AUTH
// still demands STARTTLS first, so nobody can log in on this port.
TEST(SubmissionSession, WithoutACertificateNobodyLogsIn) {
    Office office;
    Dialogue d(office, Dialogue::Defaults(), SmtpSession::Port::kSubmission);
    Expect(d, {
                  {"EHLO client",
                   "250-mail.office.example\r\n250-PIPELINING\r\n250-SIZE 10000000\r\n250-8BITMIME\r\n"
                   "250 ENHANCEDSTATUSCODES"},
                  {"STARTTLS", "454 4.7.0 TLS not available due to local problem"},
                  {"AUTH PLAIN " + Plain("", "ann@office.example", "secret"),
                   "530 5.7.0 Must issue a STARTTLS command first"},
              });
}

}  // namespace
}  // namespace orvex::smtp::test
