/*
 * SmtpSession is the per-connection state machine of an SMTP server session, driven by OnLine.
 * While an AUTH exchange is pending, expect_ sends each line to its step. Otherwise the line is
 * split into verb and argument, looked up in a static command table, passed to the command's
 * read-only check, and then to its proceed method. The proceed methods move state_ from kConnected
 * through kGreeted, kSenderAccepted and kRecipientAccepted to kMessageAccepted, and fill helo_,
 * from_ and recipients_. Most replies come in two wordings chosen by Pick: port 25's and the
 * submission port's, with enhanced status codes. After DATA, the message arrives through
 * OnMessage, passing the milter chain when one is configured and then AcceptMessage.
 */
#include "smtp/session.h"

#include <array>
#include <tuple>
#include <exception>

#include "service/line_connection.h"
#include "store/base64.h"
#include "service/mail_log.h"
#include "smtp/milter/milter_chain.h"
#include "smtp/integer_setting.h"
#include "smtp/mail_path.h"
#include "smtp/recipient_rules.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::smtp {

namespace {
// The port 25 prefix for verbs that are known but not served. CheckAuth and NotImplemented use it.
constexpr std::string_view kNotUnderstood = "Syntax Error - Command not understood: ";
constexpr std::string_view kPolite = "Polite people say HELO";
constexpr std::string_view kAuthFailed = "Authentication Failed";
constexpr std::string_view kBadSequence = "503 5.5.1 Bad sequence of commands";

// With an empty text, Reply::Line gives the line "503 " followed by CR LF.
Reply SequenceError() { return Reply::Line("503", ""); }

// The first word (the verb) and the rest of the line, trimmed.
std::pair<std::string_view, std::string_view> SplitCommand(std::string_view line) {
    // Only the rest is trimmed. Example: "MAIL FROM:<a@b> SIZE=10" gives ("MAIL", "FROM:<a@b>
    // SIZE=10"), and a line without a blank is all verb with an empty argument.
    auto space = line.find(' ');
    if (space == std::string_view::npos) return {line, {}};
    return {line.substr(0, space), Trim(line.substr(space + 1))};
}
}  // namespace

struct SmtpSession::Command {
    // Whether the proceed step reads the store, so the command runs on a blocking thread.
    enum class Store { kNo, kYes, kOnSubmission };
    std::string_view verb;
    Store usesStore;
    // When check is null or returns nullopt, proceed runs. A returned reply is sent instead, and
    // proceed is not called.
    std::optional<Reply> (SmtpSession::*check)(std::string_view arg) const;  // a refusal, or go on
    Reply (SmtpSession::*proceed)(std::string_view arg);
};

const SmtpSession::Command* SmtpSession::Find(std::string_view verb) {
    using Store = Command::Store;
    // Verbs match regardless of case, and the first match wins. A verb that is not in the table
    // gets 500 from OnLine.
    static constexpr std::array<Command, 17> kCommands{{
        {"HELO", Store::kNo, &SmtpSession::CheckGreeting, &SmtpSession::Helo},
        {"EHLO", Store::kNo, &SmtpSession::CheckGreeting, &SmtpSession::Ehlo},
        {"AUTH", Store::kNo, &SmtpSession::CheckAuth, &SmtpSession::Auth},
        {"MAIL", Store::kOnSubmission, &SmtpSession::CheckMail, &SmtpSession::Mail},
        {"RCPT", Store::kYes, &SmtpSession::CheckRcpt, &SmtpSession::Rcpt},
        {"DATA", Store::kNo, &SmtpSession::CheckData, &SmtpSession::Data},
        {"RSET", Store::kNo, nullptr, &SmtpSession::Rset},
        {"NOOP", Store::kNo, nullptr, &SmtpSession::Noop},
        {"QUIT", Store::kNo, nullptr, &SmtpSession::Quit},
        {"STARTTLS", Store::kNo, &SmtpSession::CheckStartTls, &SmtpSession::StartTls},
        {"HELP", Store::kNo, nullptr, &SmtpSession::NotImplemented},
        {"SOML", Store::kNo, nullptr, &SmtpSession::NotImplemented},
        {"SEND", Store::kNo, nullptr, &SmtpSession::NotImplemented},
        {"SAML", Store::kNo, nullptr, &SmtpSession::NotImplemented},
        {"VRFY", Store::kNo, nullptr, &SmtpSession::NotImplemented},
        {"EXPN", Store::kNo, nullptr, &SmtpSession::NotImplemented},
        {"TURN", Store::kNo, nullptr, &SmtpSession::NotImplemented},
    }};
    for (const auto& c : kCommands)
        if (EqualsNoCase(c.verb, verb)) return &c;
    return nullptr;
}

SmtpSession::SmtpSession(std::shared_ptr<const SessionSettings> settings, std::string peerAddress, bool secure,
                         Port port)
    : settings_(std::move(settings)), peer_(std::move(peerAddress)), secure_(secure), port_(port) {}

// The submission text goes out through Reply::Raw, so it must carry its own code.
Reply SmtpSession::Pick(Reply mail, std::string_view submission) const {
    return Submission() ? Reply::Raw(submission) : std::move(mail);
}

// Everything learnt before TLS is dropped, the login included, so the client must greet and log in
// again over TLS.
void SmtpSession::TlsStarted() {
    secure_ = true;
    state_ = State::kConnected;
    expect_ = Expect::kCommand;
    heloSeen_ = ehloSeen_ = false;
    helo_.clear();
    from_.clear();
    recipients_.clear();
    userName_.clear();
    authenticated_ = false;
    authUser_.clear();
}

bool SmtpSession::LoginNeedsTls() const {
    // The submission port takes no password in the clear, not even from loopback.
    if (Submission()) return !secure_;
    // On port 25 the rule comes from the settings, and loopback peers are exempt from it.
    return settings_->loginNeedsTls && !secure_ && !service::IsLoopbackAddress(peer_);
}

Reply SmtpSession::Greeting() { return Reply::Line("220", kGreeting); }

Reply SmtpSession::Opening() const {
    return Pick(Greeting(), "220 " + settings_->hostWord + " ESMTP " + kServerName + " Service ready");
}

// Tells the caller whether the line carries a password that CheckLogin will check against the
// store.
bool SmtpSession::ChecksPassword(std::string_view line) const {
    if (expect_ == Expect::kAuthPassword || expect_ == Expect::kAuthPlain) return true;
    if (expect_ != Expect::kCommand || !Submission()) return false;
    // AUTH PLAIN with its initial response carries the password on the command line.
    auto [verb, arg] = SplitCommand(line);
    auto [mechanism, response] = SplitCommand(arg);
    return EqualsNoCase(verb, "AUTH") && EqualsNoCase(mechanism, "PLAIN") && !response.empty();
}

// Lines handled with a store call: password steps, RCPT, and MAIL on submission. A line that
// arrives while any other AUTH step or the message data is pending never counts.
bool SmtpSession::NeedsStore(std::string_view line) const {
    if (ChecksPassword(line)) return true;
    if (expect_ != Expect::kCommand) return false;
    const Command* c = Find(SplitCommand(line).first);
    return c && (c->usesStore == Command::Store::kYes || (c->usesStore == Command::Store::kOnSubmission && Submission()));
}

Reply SmtpSession::OnLine(std::string_view line) {
    // While an AUTH exchange waits, the line is taken as a response even when it reads like a
    // command.
    if (expect_ == Expect::kAuthUser) return AuthUser(line);
    if (expect_ == Expect::kAuthPassword) return AuthPassword(line);
    if (expect_ == Expect::kAuthPlain) return AuthPlain(line);
    auto [verb, arg] = SplitCommand(line);
    const Command* c = Find(verb);
    if (!c) return Pick(Reply::Line("500", "Syntax Error"), "500 5.5.2 Command not recognized");
    if (c->check)
        if (auto refusal = (this->*c->check)(arg)) return std::move(*refusal);
    return (this->*c->proceed)(arg);
}

Reply SmtpSession::OnLineTooLong() {
    // Only the expected kind of line is reset. The transaction and state_ stay as they were.
    expect_ = Expect::kCommand;  // an AUTH exchange ends here
    return Pick(Reply::Line("500", "Line too long"), "500 5.5.6 Line too long");
}

// ---- Checks ----

std::optional<Reply> SmtpSession::CheckGreeting(std::string_view arg) const {
    // On the submission port a greeting may come again and resets the transaction (a
    // login stays); port 25 takes one per session.
    if (state_ != State::kConnected && !Submission()) return SequenceError();
    // HELO and EHLO without an argument are refused before any state changes.
    if (arg.empty())
        return Pick(Reply::Line("501", "Syntax Error in parameters or arguments"), "501 5.5.4 Syntax: EHLO hostname");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckAuth(std::string_view arg) const {
    // On submission the first failing condition answers, in this order: EHLO seen, a mechanism
    // given, TLS, not yet logged in, no transaction open.
    if (Submission()) {
        if (!ehloSeen_) return Reply::Raw(kBadSequence);
        if (arg.empty()) return Reply::Raw("501 5.5.4 Syntax: AUTH mechanism");
        if (LoginNeedsTls()) return Reply::Raw("530 5.7.0 Must issue a STARTTLS command first");
        if (authenticated_) return Reply::Raw("503 5.5.1 Already authenticated");
        if (state_ != State::kGreeted) return Reply::Raw("503 5.5.1 AUTH not permitted during a mail transaction");
        return std::nullopt;
    }
    // "%s" is sent as it stands here.
    if (!ehloSeen_ || arg.empty()) return Reply::Line("500", std::string(kNotUnderstood) + "%s");
    // This is reached only with EHLO seen and a mechanism given. The mechanism itself is judged
    // later, in Auth.
    if (LoginNeedsTls()) return Reply::Line("538", "5.7.11 Encryption required for requested authentication mechanism");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckStartTls(std::string_view arg) const {
    if (Submission()) {
        // On submission STARTTLS is always a known command, refused with 454 when no certificate
        // is set up.
        if (!settings_->tls) return Reply::Raw("454 4.7.0 TLS not available due to local problem");
        if (secure_) return Reply::Raw(kBadSequence);
        if (!arg.empty()) return Reply::Raw("501 5.5.4 Syntax error (no parameters allowed)");
        return std::nullopt;
    }
    // Without a certificate (or once TLS runs) the command is unknown, as it always was.
    if (!settings_->tls || secure_) return Reply::Line("500", "Syntax Error");
    // The argument is checked only once TLS is known to be possible.
    if (!arg.empty()) return Reply::Line("501", "Syntax error (no parameters allowed)");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckMail(std::string_view) const {
    if (Submission()) {
        if (!heloSeen_) return Reply::Raw(kBadSequence);
        if (!authenticated_) return Reply::Raw("530 5.7.0 Authentication required");
        // A new MAIL is allowed once a message was accepted, and it begins the next transaction.
        if (state_ != State::kGreeted && state_ != State::kMessageAccepted)
            return Reply::Raw("503 5.5.1 Sender already specified");
        return std::nullopt;
    }
    // Port 25 needs only a greeting. Because Mail clears any earlier sender and recipients, MAIL
    // here restarts the transaction.
    if (!heloSeen_) return Reply::Line("501", kPolite);
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckRcpt(std::string_view arg) const {
    if (state_ != State::kSenderAccepted && state_ != State::kRecipientAccepted)
        return Pick(SequenceError(), kBadSequence);
    if (!heloSeen_) return Reply::Line("501", kPolite);
    // This prefix check lets Rcpt cut off the first three characters without looking again.
    if (!StartsWithNoCase(arg, "TO:"))
        return Pick(Reply::Raw("501 Command parameter error! Example: rcpt to:<user@example.com>"),
                    "501 5.5.4 Syntax: RCPT TO:<address>");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckData(std::string_view) const {
    if (state_ != State::kRecipientAccepted) return Pick(SequenceError(), kBadSequence);
    return std::nullopt;
}

// ---- Commands ----

Reply SmtpSession::Helo(std::string_view arg) {
    // A greeting resets the transaction but keeps the login. Example: "HELO client" gives "250
    // Hello client".
    heloSeen_ = true;
    helo_ = std::string(arg);
    from_.clear();
    recipients_.clear();
    state_ = State::kGreeted;
    return Pick(Reply::Line("250", "Hello " + std::string(arg)), "250 " + settings_->hostWord);
}

Reply SmtpSession::Ehlo(std::string_view arg) {
    heloSeen_ = ehloSeen_ = true;
    helo_ = std::string(arg);
    from_.clear();
    recipients_.clear();
    state_ = State::kGreeted;
    // STARTTLS is offered only while the connection is in the clear and a certificate is set up.
    bool offerTls = settings_->tls && !secure_;
    if (Submission()) {
        // The size comes from mailLimit, or 0 when mailLimit is not an integer. Example:
        // "10485760" gives "SIZE 10485760".
        std::string size = "SIZE " + std::to_string(StrictToInt(settings_->mailLimit).value_or(0));
        // Logging in waits for TLS; without a certificate nobody can log in here.
        if (offerTls)
            return Reply::Lines("250", {settings_->hostWord, "PIPELINING", size, "8BITMIME", "ENHANCEDSTATUSCODES",
                                        "STARTTLS"});
        if (secure_)
            return Reply::Lines("250", {settings_->hostWord, "PIPELINING", size, "8BITMIME", "ENHANCEDSTATUSCODES",
                                        "AUTH PLAIN LOGIN"});
        return Reply::Lines("250", {settings_->hostWord, "PIPELINING", size, "8BITMIME", "ENHANCEDSTATUSCODES"});
    }
    // On port 25, AUTH is hidden until TLS when the login needs it. Otherwise AUTH LOGIN is always
    // offered.
    if (LoginNeedsTls()) return Reply::Lines("250", {settings_->hostWord, "STARTTLS", "HELP"});
    if (offerTls) return Reply::Lines("250", {settings_->hostWord, "STARTTLS", "AUTH LOGIN", "HELP"});
    return Reply::Lines("250", {settings_->hostWord, "AUTH LOGIN", "HELP"});
}

Reply SmtpSession::StartTls(std::string_view) {
    Reply reply = Pick(Reply::Line("220", "Ready to start TLS"), "220 2.0.0 Ready to start TLS");
    // The flag tells the caller to start the handshake once this reply is sent. TlsStarted then
    // resets the session.
    reply.startTls = true;
    return reply;
}

Reply SmtpSession::Auth(std::string_view arg) {
    auto [mechanism, initialResponse] = SplitCommand(arg);
    if (Submission()) {
        if (EqualsNoCase(mechanism, "PLAIN")) {
            // PLAIN with an initial response is checked at once. Without one, an empty 334
            // challenge asks for the encoded line, which OnLine routes to AuthPlain.
            if (!initialResponse.empty()) return AuthPlain(initialResponse);
            expect_ = Expect::kAuthPlain;
            return Reply::Raw("334 ");
        }
        if (!EqualsNoCase(mechanism, "LOGIN")) return Reply::Raw("504 5.5.4 Unrecognized authentication type");
    }
    // On port 25 only LOGIN is served, and every other mechanism fails, counted by the login
    // brake.
    if (!EqualsNoCase(mechanism, "LOGIN")) {
        // Any other mechanism is checked with an empty name and password: it always fails.
        userName_.clear();
        authenticated_ = false;
        Reply reply = Reply::Line("535", kAuthFailed);
        reply.loginFailed = true;
        return reply;
    }
    if (!initialResponse.empty()) {
        // The user name sent with the command (RFC 4954's initial response); "=" is empty.
        expect_ = Expect::kAuthUser;
        // Example: "AUTH LOGIN =" calls AuthUser with an empty line, which fails the login at
        // once.
        return AuthUser(initialResponse == "=" ? std::string_view() : initialResponse);
    }
    expect_ = Expect::kAuthUser;
    // The prompt is the base64 of "Username:", as the LOGIN mechanism sends it.
    return Reply::Line("334", Base64Encode("Username:"));
}

Reply SmtpSession::AuthUser(std::string_view line) {
    line = Trim(line);
    // Cancelling with "*" works only on submission. On port 25, "*" is decoded like any other
    // line.
    if (Submission() && line == "*") {
        expect_ = Expect::kCommand;
        return Reply::Raw("501 5.0.0 Authentication cancelled");
    }
    // An empty or undecodable name fails the login at once, without asking for a password.
    auto user = line.empty() ? std::nullopt : Base64Decode(line);
    if (!user) {
        userName_.clear();
        return AuthFailed();
    }
    // authUser_ holds the name only between the name step and the password step.
    authUser_ = std::move(*user);
    expect_ = Expect::kAuthPassword;
    return Reply::Line("334", Base64Encode("Password:"));
}

Reply SmtpSession::AuthPassword(std::string_view line) {
    line = Trim(line);
    // userName_ is set from the pending name before the password is looked at, so it keeps that
    // name even after a failed or cancelled password step.
    userName_ = std::move(authUser_);
    authUser_.clear();
    if (Submission() && line == "*") {
        expect_ = Expect::kCommand;
        return Reply::Raw("501 5.0.0 Authentication cancelled");
    }
    auto password = line.empty() ? std::nullopt : Base64Decode(line);
    if (!password) return AuthFailed();
    return CheckLogin(*password);
}

Reply SmtpSession::AuthPlain(std::string_view line) {
    line = Trim(line);
    expect_ = Expect::kCommand;
    if (line == "*") return Reply::Raw("501 5.0.0 Authentication cancelled");
    // authorization identity NUL user NUL password; acting for another user is refused.
    auto decoded = line.empty() || line == "=" ? std::nullopt : Base64Decode(line);
    if (!decoded) {
        userName_.clear();
        return AuthFailed();
    }
    // Example: "\0alice\0secret" has NULs at 0 and 6, giving an empty identity, userName_ "alice"
    // and the password "secret".
    auto first = decoded->find('\0');
    auto second = first == std::string::npos ? std::string::npos : decoded->find('\0', first + 1);
    if (second == std::string::npos) {
        userName_.clear();
        return AuthFailed();
    }
    std::string identity = decoded->substr(0, first);
    userName_ = decoded->substr(first + 1, second - first - 1);
    // A non-empty identity must equal the user name.
    if (!identity.empty() && identity != userName_) return AuthFailed();
    return CheckLogin(std::string_view(*decoded).substr(second + 1));
}

Reply SmtpSession::CheckLogin(std::string_view password) {
    expect_ = Expect::kCommand;
    try {
        authenticated_ = settings_->stores->Use(
            [&](TvkMailServer& store) { return store.CheckPassword(userName_, password); });
    } catch (const std::exception& e) {
        authenticated_ = false;
        if (Submission()) return Reply::Raw("454 4.7.0 Temporary authentication failure");
        return Reply::Lines("535", {e.what(), kAuthFailed});
    }
    if (!authenticated_) return AuthFailed();
    // The port 25 welcome shows the trimmed user name, for example "235 welcome alice".
    return Pick(Reply::Line("235", "welcome " + std::string(Trim(userName_))), "235 2.7.0 Authentication successful");
}

Reply SmtpSession::AuthFailed() {
    expect_ = Expect::kCommand;
    authUser_.clear();
    Reply reply = Pick(Reply::Line("535", kAuthFailed), "535 5.7.8 Authentication credentials invalid");
    // loginFailed lets the caller's login brake count this attempt.
    reply.loginFailed = true;
    return reply;
}

Reply SmtpSession::Mail(std::string_view arg) {
    // The transaction is cleared first, so even a refused MAIL leaves the session greeted, with no
    // sender.
    from_.clear();
    recipients_.clear();
    state_ = State::kGreeted;
    std::optional<std::string> address;
    // Without the "FROM:" prefix, or with a path ParseMailPath refuses, address stays empty and
    // the answer is 501.
    if (StartsWithNoCase(arg, "FROM:")) address = ParseMailPath(arg.substr(5));
    if (!address)
        return Pick(Reply::Raw("501 Parameter error! Example: mail from:<user@example.com>"),
                    "501 5.1.7 Bad sender address syntax");
    if (Submission()) {
        // A declared size over the limit is refused before any data is sent.
        auto close = arg.find('>');
        std::string_view params = close == std::string_view::npos ? std::string_view() : arg.substr(close + 1);
        for (auto [word, rest] = SplitCommand(Trim(params)); !word.empty(); std::tie(word, rest) = SplitCommand(rest)) {
            if (!StartsWithNoCase(word, "SIZE=")) continue;
            auto declared = StrictToInt(word.substr(5));
            auto limit = StrictToInt(settings_->mailLimit);
            if (declared && limit && *declared > *limit)
                return Reply::Raw("552 5.3.4 Message size exceeds fixed maximum message size");
        }
        // A logged-in user sends as itself or a group it is in, never as another mailbox
        // of the office: the message would go out signed as that mailbox's.
        bool allowed = false;
        try {
            // MaySendAs checks the logged-in userName_ against the sender. A store error gives 451
            // rather than a refusal.
            allowed = settings_->stores->Use([&](TvkMailServer& store) { return store.MaySendAs(userName_, *address); });
        } catch (const std::exception&) {
            return Reply::Raw("451 4.3.0 The mailbox directory cannot be read now, try again later");
        }
        if (!allowed) return Reply::Raw("553 5.7.1 Sender address <" + *address + "> not owned by the logged-in user");
    }
    from_ = std::move(*address);
    // A sender is accepted only once it has passed every check above.
    state_ = State::kSenderAccepted;
    return Pick(Reply::Line("250", from_ + " Address Okay"), "250 2.1.0 Sender <" + from_ + "> OK");
}

Reply SmtpSession::Rcpt(std::string_view arg) {
    // CheckRcpt has already ensured that arg begins with "TO:".
    auto address = ParseMailPath(arg.substr(3));
    // An empty recipient could never be delivered: refuse it instead of dropping it later.
    if (!address || address->empty())
        return Pick(Reply::Raw("501 Command parameter error! Example: rcpt to:<user@example.com>"),
                    "501 5.1.3 Bad recipient address syntax");
    // Each recipient is decided on its own. A refusal leaves earlier recipients and state_ as they
    // were.
    auto verdict = DecideRecipient(*settings_, *address, from_, authenticated_);
    if (!verdict.accepted) return std::move(verdict.refusal);
    recipients_.push_back(*address);
    state_ = State::kRecipientAccepted;
    return Pick(Reply::Line("250", *address + " Address Okay"), "250 2.1.5 Recipient <" + *address + "> OK");
}

Reply SmtpSession::Data(std::string_view) {
    // From here the lines are message data, not commands. OnMessage brings the session back to
    // commands.
    expect_ = Expect::kData;
    return Reply::Line("354", "Start mail input; end with <CRLF>.<CRLF>");
}

// mailLimit as an integer, or nullopt when it is not one.
std::optional<std::int64_t> SmtpSession::DataKeepLimit() const { return StrictToInt(settings_->mailLimit); }

Reply SmtpSession::OnMessage(ReceivedData message) {
    // Commands are taken again whatever the verdict on the message.
    expect_ = Expect::kCommand;
    // A refused message leaves the transaction as it was, so DATA may come again.
    if (auto refusal = settings_->milters.empty() ? AcceptMessage(*settings_, message, recipients_, from_, peer_)
                                                  : FilterAndAccept(message))
        return std::move(*refusal);
    // This state lets a new MAIL begin, as checked in CheckMail.
    state_ = State::kMessageAccepted;
    return Pick(Reply::Line("250", "Ok"), "250 2.0.0 Message accepted for delivery");
}

std::optional<Reply> SmtpSession::FilterAndAccept(ReceivedData& message) {
    using Verdict = milter::MilterChainResult::Verdict;
    // A message over the limits is refused without asking the filters; so is one whose
    // limits or data cannot be read (AcceptMessage gives the reason).
    std::string_view data;
    try {
        // A message that was not kept goes to AcceptMessage, which gives the reason for the
        // refusal.
        if (!message.kept) return AcceptMessage(*settings_, message, recipients_, from_, peer_);
        if (auto refusal = CheckMessageLimits(*settings_, message, recipients_)) return refusal;
        // The filters read the data where it lies: in memory, or mapped from the spool file.
        data = message.data.View();
    } catch (const std::exception&) {
        // An error while reading the limits or the data is also left to AcceptMessage to answer.
        return AcceptMessage(*settings_, message, recipients_, from_, peer_);
    }
    milter::MilterEnvelope envelope;
    envelope.daemonName = Submission() ? "submission" : "smtp";
    envelope.hostName = settings_->hostWord;
    envelope.peerAddress = peer_;
    envelope.helo = helo_;
    // The filters see a user only after a successful login.
    if (authenticated_) envelope.authUser = std::string(Trim(userName_));
    envelope.from = from_;
    envelope.recipients = recipients_;
    envelope.tls = secure_;
    auto result = milter::RunMilters(settings_->milters, envelope, data);
    for (const auto& note : result.notes) service::MailLogMilter(peer_, from_, note);
    switch (result.verdict) {
        case Verdict::kReject:
        case Verdict::kTempFail:
            return Reply::Raw(result.reply);
        case Verdict::kDiscard:
            // A discard returns no refusal, so the client gets 250 and the state becomes
            // kMessageAccepted.
            return std::nullopt;  // taken, and kept nowhere
        case Verdict::kAccept:
            break;
    }
    // Filters that refused every recipient between them refuse the message.
    if (result.recipients.empty()) return Reply::Raw(milter::kDefaultRejectReply);
    // With the data unchanged, the same number of recipients and no quarantine, the message is
    // accepted as if no filter had run.
    if (!result.changed && result.recipients.size() == recipients_.size() && !result.quarantine)
        return AcceptMessage(*settings_, message, recipients_, from_, peer_);
    // Changed data came back in memory (within the size limit): it stays there.
    ReceivedData filtered;
    // When the data was changed, only the new copy in filtered is accepted, with the filters'
    // recipients.
    ReceivedData& accepted = result.changed ? filtered : message;
    if (result.changed) {
        filtered.data.Append(result.data);
        filtered.size = filtered.data.Size();
    }
    return AcceptMessage(*settings_, accepted, result.recipients, from_, peer_, result.quarantine);
}

Reply SmtpSession::Rset(std::string_view) {
    from_.clear();
    recipients_.clear();
    // RSET keeps the greeting and the login and drops only the transaction.
    state_ = (heloSeen_ || ehloSeen_) ? State::kGreeted : State::kConnected;
    return Pick(Reply::Line("250", "Ok"), "250 2.0.0 Ok");
}

Reply SmtpSession::Noop(std::string_view) { return Pick(Reply::Line("250", "Ok"), "250 2.0.0 Ok"); }

Reply SmtpSession::Quit(std::string_view) {
    Reply reply = Pick(Reply::Line("221", "Signing Off"), "221 2.0.0 Bye");
    // close makes the caller end the connection once the 221 is sent.
    reply.close = true;
    return reply;
}

Reply SmtpSession::NotImplemented(std::string_view arg) {
    // Port 25 echoes the argument after the prefix: "VRFY bob" gives "500 Syntax Error - Command
    // not understood: bob". Submission answers 502.
    return Pick(Reply::Line("500", std::string(kNotUnderstood) + std::string(arg)), "502 5.5.1 Command not implemented");
}

}  // namespace orvex::smtp
