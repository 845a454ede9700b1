#include "smtp/session.h"

#include <array>
#include <exception>

#include "service/line_connection.h"
#include "store/base64.h"
#include "service/mail_log.h"
#include "smtp/integer_setting.h"
#include "smtp/mail_path.h"
#include "smtp/recipient_rules.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::smtp {

namespace {
constexpr std::string_view kNotUnderstood = "Syntax Error - Command not understood: ";
constexpr std::string_view kPolite = "Polite people say HELO";
constexpr std::string_view kAuthFailed = "Authentication Failed";

Reply SequenceError() { return Reply::Line("503", ""); }

// The first word (the verb) and the rest of the line, trimmed.
std::pair<std::string_view, std::string_view> SplitCommand(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return {line, {}};
    return {line.substr(0, space), Trim(line.substr(space + 1))};
}
}  // namespace

struct SmtpSession::Command {
    std::string_view verb;
    bool usesStore;
    std::optional<Reply> (SmtpSession::*check)(std::string_view arg) const;  // a refusal, or go on
    Reply (SmtpSession::*proceed)(std::string_view arg);
};

const SmtpSession::Command* SmtpSession::Find(std::string_view verb) {
    static constexpr std::array<Command, 17> kCommands{{
        {"HELO", false, &SmtpSession::CheckGreeting, &SmtpSession::Helo},
        {"EHLO", false, &SmtpSession::CheckGreeting, &SmtpSession::Ehlo},
        {"AUTH", false, &SmtpSession::CheckAuth, &SmtpSession::Auth},
        {"MAIL", false, &SmtpSession::CheckMail, &SmtpSession::Mail},
        {"RCPT", true, &SmtpSession::CheckRcpt, &SmtpSession::Rcpt},
        {"DATA", false, &SmtpSession::CheckData, &SmtpSession::Data},
        {"RSET", false, nullptr, &SmtpSession::Rset},
        {"NOOP", false, nullptr, &SmtpSession::Noop},
        {"QUIT", false, nullptr, &SmtpSession::Quit},
        {"STARTTLS", false, &SmtpSession::CheckStartTls, &SmtpSession::StartTls},
        {"HELP", false, nullptr, &SmtpSession::NotImplemented},
        {"SOML", false, nullptr, &SmtpSession::NotImplemented},
        {"SEND", false, nullptr, &SmtpSession::NotImplemented},
        {"SAML", false, nullptr, &SmtpSession::NotImplemented},
        {"VRFY", false, nullptr, &SmtpSession::NotImplemented},
        {"EXPN", false, nullptr, &SmtpSession::NotImplemented},
        {"TURN", false, nullptr, &SmtpSession::NotImplemented},
    }};
    for (const auto& c : kCommands)
        if (EqualsNoCase(c.verb, verb)) return &c;
    return nullptr;
}

SmtpSession::SmtpSession(std::shared_ptr<const SessionSettings> settings, std::string peerAddress, bool secure)
    : settings_(std::move(settings)), peer_(std::move(peerAddress)), secure_(secure) {}

void SmtpSession::TlsStarted() {
    secure_ = true;
    state_ = State::kConnected;
    expect_ = Expect::kCommand;
    heloSeen_ = ehloSeen_ = false;
    from_.clear();
    recipients_.clear();
    userName_.clear();
    authenticated_ = false;
    authUser_.clear();
}

bool SmtpSession::LoginNeedsTls() const {
    return settings_->loginNeedsTls && !secure_ && !service::IsLoopbackAddress(peer_);
}

Reply SmtpSession::Greeting() { return Reply::Line("220", kGreeting); }

bool SmtpSession::NeedsStore(std::string_view line) const {
    if (expect_ == Expect::kAuthPassword) return true;
    if (expect_ != Expect::kCommand) return false;
    const Command* c = Find(SplitCommand(line).first);
    return c && c->usesStore;
}

Reply SmtpSession::OnLine(std::string_view line) {
    if (expect_ == Expect::kAuthUser) return AuthUser(line);
    if (expect_ == Expect::kAuthPassword) return AuthPassword(line);
    auto [verb, arg] = SplitCommand(line);
    const Command* c = Find(verb);
    if (!c) return Reply::Line("500", "Syntax Error");
    if (c->check)
        if (auto refusal = (this->*c->check)(arg)) return std::move(*refusal);
    return (this->*c->proceed)(arg);
}

Reply SmtpSession::OnLineTooLong() {
    expect_ = Expect::kCommand;  // an AUTH exchange ends here
    return Reply::Line("500", "Line too long");
}

// ---- Checks ----

std::optional<Reply> SmtpSession::CheckGreeting(std::string_view arg) const {
    if (state_ != State::kConnected) return SequenceError();
    if (arg.empty()) return Reply::Line("501", "Syntax Error in parameters or arguments");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckAuth(std::string_view arg) const {
    // "%s" is sent as it stands here.
    if (!ehloSeen_ || arg.empty()) return Reply::Line("500", std::string(kNotUnderstood) + "%s");
    if (LoginNeedsTls()) return Reply::Line("538", "5.7.11 Encryption required for requested authentication mechanism");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckStartTls(std::string_view arg) const {
    // Without a certificate (or once TLS runs) the command is unknown, as it always was.
    if (!settings_->tls || secure_) return Reply::Line("500", "Syntax Error");
    if (!arg.empty()) return Reply::Line("501", "Syntax error (no parameters allowed)");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckMail(std::string_view) const {
    if (!heloSeen_) return Reply::Line("501", kPolite);
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckRcpt(std::string_view arg) const {
    if (state_ != State::kSenderAccepted && state_ != State::kRecipientAccepted) return SequenceError();
    if (!heloSeen_) return Reply::Line("501", kPolite);
    if (!StartsWithNoCase(arg, "TO:")) return Reply::Raw("501 Command parameter error! Example: rcpt to:<user@example.com>");
    return std::nullopt;
}

std::optional<Reply> SmtpSession::CheckData(std::string_view) const {
    if (state_ != State::kRecipientAccepted) return SequenceError();
    return std::nullopt;
}

// ---- Commands ----

Reply SmtpSession::Helo(std::string_view arg) {
    heloSeen_ = true;
    state_ = State::kGreeted;
    return Reply::Line("250", "Hello " + std::string(arg));
}

Reply SmtpSession::Ehlo(std::string_view) {
    heloSeen_ = ehloSeen_ = true;
    state_ = State::kGreeted;
    bool offerTls = settings_->tls && !secure_;
    if (LoginNeedsTls()) return Reply::Lines("250", {settings_->hostWord, "STARTTLS", "HELP"});
    if (offerTls) return Reply::Lines("250", {settings_->hostWord, "STARTTLS", "AUTH LOGIN", "HELP"});
    return Reply::Lines("250", {settings_->hostWord, "AUTH LOGIN", "HELP"});
}

Reply SmtpSession::StartTls(std::string_view) {
    Reply reply = Reply::Line("220", "Ready to start TLS");
    reply.startTls = true;
    return reply;
}

Reply SmtpSession::Auth(std::string_view arg) {
    auto [mechanism, initialResponse] = SplitCommand(arg);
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
        return AuthUser(initialResponse == "=" ? std::string_view() : initialResponse);
    }
    expect_ = Expect::kAuthUser;
    return Reply::Line("334", Base64Encode("Username:"));
}

Reply SmtpSession::AuthUser(std::string_view line) {
    line = Trim(line);
    auto user = line.empty() ? std::nullopt : Base64Decode(line);
    if (!user) {
        userName_.clear();
        return AuthFailed();
    }
    authUser_ = std::move(*user);
    expect_ = Expect::kAuthPassword;
    return Reply::Line("334", Base64Encode("Password:"));
}

Reply SmtpSession::AuthPassword(std::string_view line) {
    line = Trim(line);
    userName_ = std::move(authUser_);
    authUser_.clear();
    auto password = line.empty() ? std::nullopt : Base64Decode(line);
    if (!password) return AuthFailed();
    expect_ = Expect::kCommand;
    try {
        authenticated_ = settings_->stores->Use(
            [&](TvkMailServer& store) { return store.CheckPassword(userName_, *password); });
    } catch (const std::exception& e) {
        authenticated_ = false;
        return Reply::Lines("535", {e.what(), kAuthFailed});
    }
    if (!authenticated_) return AuthFailed();
    return Reply::Line("235", "welcome " + std::string(Trim(userName_)));
}

Reply SmtpSession::AuthFailed() {
    expect_ = Expect::kCommand;
    authUser_.clear();
    Reply reply = Reply::Line("535", kAuthFailed);
    reply.loginFailed = true;
    return reply;
}

Reply SmtpSession::Mail(std::string_view arg) {
    from_.clear();
    recipients_.clear();
    state_ = State::kGreeted;
    std::optional<std::string> address;
    if (StartsWithNoCase(arg, "FROM:")) address = ParseMailPath(arg.substr(5));
    if (!address) return Reply::Raw("501 Parameter error! Example: mail from:<user@example.com>");
    from_ = std::move(*address);
    state_ = State::kSenderAccepted;
    return Reply::Line("250", from_ + " Address Okay");
}

Reply SmtpSession::Rcpt(std::string_view arg) {
    auto address = ParseMailPath(arg.substr(3));
    // An empty recipient could never be delivered: refuse it instead of dropping it later.
    if (!address || address->empty())
        return Reply::Raw("501 Command parameter error! Example: rcpt to:<user@example.com>");
    auto verdict = DecideRecipient(*settings_, *address, from_, authenticated_);
    if (!verdict.accepted) return std::move(verdict.refusal);
    recipients_.push_back(*address);
    state_ = State::kRecipientAccepted;
    return Reply::Line("250", *address + " Address Okay");
}

Reply SmtpSession::Data(std::string_view) {
    expect_ = Expect::kData;
    return Reply::Line("354", "Start mail input; end with <CRLF>.<CRLF>");
}

std::optional<std::int64_t> SmtpSession::DataKeepLimit() const { return StrictToInt(settings_->mailLimit); }

Reply SmtpSession::OnMessage(ReceivedData message) {
    expect_ = Expect::kCommand;
    // A refused message leaves the transaction as it was, so DATA may come again.
    if (auto refusal = AcceptMessage(*settings_, message, recipients_, from_, peer_)) return std::move(*refusal);
    state_ = State::kMessageAccepted;
    return Reply::Line("250", "Ok");
}

Reply SmtpSession::Rset(std::string_view) {
    from_.clear();
    recipients_.clear();
    state_ = (heloSeen_ || ehloSeen_) ? State::kGreeted : State::kConnected;
    return Reply::Line("250", "Ok");
}

Reply SmtpSession::Noop(std::string_view) { return Reply::Line("250", "Ok"); }

Reply SmtpSession::Quit(std::string_view) {
    Reply reply = Reply::Line("221", "Signing Off");
    reply.close = true;
    return reply;
}

Reply SmtpSession::NotImplemented(std::string_view arg) {
    return Reply::Line("500", std::string(kNotUnderstood) + std::string(arg));
}

}  // namespace orvex::smtp
