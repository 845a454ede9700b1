#include "pop3/session.h"

#include <exception>
#include <vector>

#include "pop3/message_lines.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::pop3 {

namespace {

// Who may run a command, checked before it proceeds.
enum class Access {
    kAny,
    kLoggedOut,  // after login: "-ERR Wrong State"
    kLoggedIn,   // before login: "-ERR Please login first"
};

Reply Ok(std::string text) { return {.status = "+OK " + std::move(text)}; }
Reply Err(std::string text) { return {.status = "-ERR " + std::move(text)}; }
Reply MultiLine(std::string status, std::string body) {
    return {.status = std::move(status), .multiline = true, .body = std::move(body)};
}

// Argument i as a decimal integer; nullopt when missing or not a number.
std::optional<std::int64_t> Number(std::span<const std::string_view> args, std::size_t i) {
    if (i >= args.size()) return std::nullopt;
    return StrictToInt(args[i]);
}

// "Number or none": a missing or non-numeric argument, or one below 1, is none.
std::optional<std::int64_t> NumberOrNone(std::span<const std::string_view> args) {
    auto n = Number(args, 0);
    if (n && *n < 1) return std::nullopt;
    return n;
}

std::string FirstArg(std::span<const std::string_view> args) {
    return args.empty() ? std::string() : std::string(args[0]);
}

}  // namespace

struct Session::Command {
    std::string_view name;
    Access access;
    Reply (Session::*proceed)(Args);
};

const Session::Command Session::kCommands[] = {
    {"USER", Access::kLoggedOut, &Session::User}, {"PASS", Access::kLoggedOut, &Session::Pass},
    {"APOP", Access::kLoggedOut, &Session::Apop}, {"NOOP", Access::kAny, &Session::Noop},
    {"STAT", Access::kLoggedIn, &Session::Stat},  {"LIST", Access::kLoggedIn, &Session::List},
    {"UIDL", Access::kLoggedIn, &Session::Uidl},  {"RETR", Access::kLoggedIn, &Session::Retr},
    {"TOP", Access::kLoggedIn, &Session::Top},    {"DELE", Access::kLoggedIn, &Session::Dele},
    {"RSET", Access::kLoggedIn, &Session::Rset},  {"QUIT", Access::kAny, &Session::Quit},
    {"CAPA", Access::kAny, &Session::Capa},       {"STLS", Access::kLoggedOut, &Session::Stls},
};

std::string Reply::NextPiece() {
    std::string out;
    if (after == After::kDrop || ended) return out;
    if (!statusTaken) {
        statusTaken = true;
        out.reserve(status.size() + body.size() + 5);
        out += status;
        out += "\r\n";
        if (multiline) out += body;
    }
    if (stream && stream->Next(out)) return out;
    if (multiline) out += ".\r\n";
    ended = true;
    return out;
}

std::string Reply::Wire() {
    std::string out;
    for (std::string piece; !(piece = NextPiece()).empty();) out += piece;
    return out;
}

Session::Session(const std::filesystem::path& root, SessionTls tls)
    : store_(std::make_unique<TvkMailServer>(root)), tls_(tls) {}

bool Session::ChecksPassword(std::string_view line) const {
    return state_ == State::kAuthorization && !LoginNeedsTls() && line.size() >= 4 &&
           EqualsNoCase(line.substr(0, 4), "PASS") && (line.size() == 4 || line[4] == ' ');
}

void Session::TlsStarted() {
    tls_.secure = true;
    userName_.clear();
}

bool Session::LoginNeedsTls() const { return tls_.loginNeedsTls && !tls_.secure && !tls_.loopbackPeer; }

std::optional<Reply> Session::Handle(std::string_view line) {
    if (line.empty()) return std::nullopt;
    // The first word is the command; the rest, split at single blanks, gives the arguments.
    std::size_t blank = line.find(' ');
    std::string_view name = line.substr(0, blank);
    std::vector<std::string_view> args;
    if (blank != std::string_view::npos) {
        std::string_view rest = line.substr(blank + 1);
        for (std::size_t next; (next = rest.find(' ')) != std::string_view::npos; rest.remove_prefix(next + 1))
            args.push_back(rest.substr(0, next));
        args.push_back(rest);
    }

    for (const Command& command : kCommands) {
        if (!EqualsNoCase(name, command.name)) continue;
        bool loggedIn = state_ == State::kTransaction;
        if (command.access == Access::kLoggedIn && !loggedIn) return Err("Please login first");
        if (command.access == Access::kLoggedOut && loggedIn) return Err("Wrong State");
        try {
            return (this->*command.proceed)(args);
        } catch (const std::exception& e) {
            // Commands that answer a database error do so themselves; for the others the
            // error ends the session without a reply.
            return Reply{.after = Reply::After::kDrop,
                         .logNote = std::string(command.name) + " for " + userName_ + ": " + e.what()};
        }
    }
    return Err("Sorry, Unknown Command");
}

Reply Session::Answered(std::string text, std::string_view command, const std::exception& error) {
    store_->CloseDatabase();
    listVersion_.reset();  // versions of the next connection are not comparable
    Reply reply = Err(std::move(text));
    reply.logNote = std::string(command) + " for " + userName_ + ": " + error.what();
    return reply;
}

Reply Session::User(Args args) {
    if (LoginNeedsTls()) return Err("Please use STLS before logging in");
    userName_ = FirstArg(args);
    return Ok("Password required");
}

Reply Session::Pass(Args args) {
    if (LoginNeedsTls()) return Err("Please use STLS before logging in");
    password_ = FirstArg(args);
    try {
        // The password first: "locked" would tell a guesser the mailbox exists, and
        // a wrong password must count against the brake whatever the mailbox's state.
        if (!store_->CheckPassword(userName_, password_)) {
            Reply reply = Err("Login failed");
            reply.loginFailed = true;
            return reply;
        }
        if (store_->IsLocked(userName_)) {
            Reply reply = Err("Mailbox(" + userName_ + ") has been locked");
            reply.logNote = "login refused, mailbox locked: " + userName_;
            return reply;
        }
    } catch (const std::exception& e) {
        return Answered(e.what(), "PASS", e);
    }
    // The session's numbers are given now, at login, and its message directory is read.
    try {
        msgDir_ = store_->MsgDir();
        Numbering();
    } catch (const std::exception& e) {
        return Answered(e.what(), "PASS", e);
    }
    state_ = State::kTransaction;
    return Ok("Login OK");
}

Reply Session::Apop(Args) { return Err("Command Not Handled: APOP"); }

Reply Session::Noop(Args) { return Ok("NOOP"); }

Reply Session::Capa(Args) {
    std::string body = "TOP\r\nUIDL\r\n";
    if (!LoginNeedsTls()) body += "USER\r\n";
    if (tls_.offered && !tls_.secure && state_ == State::kAuthorization) body += "STLS\r\n";
    return MultiLine("+OK Capability list follows", std::move(body));
}

Reply Session::Stls(Args) {
    // Without a certificate the command is unknown, as it always was.
    if (!tls_.offered) return Err("Sorry, Unknown Command");
    if (tls_.secure) return Err("Command not permitted when TLS active");
    return {.status = "+OK Begin TLS negotiation", .after = Reply::After::kStartTls};
}

const MessageNumbering& Session::Numbering() {
    // The version is read before the list: a change committed in between makes the
    // next command read the list again.
    std::int64_t version = store_->DataVersion();
    if (listVersion_ != version) {
        numbering_.Update(store_->MailboxMessageList(userName_));
        listVersion_ = version;
    }
    return numbering_;
}

const MessageNumbering::Message* Session::Message(std::optional<std::int64_t> n) { return Numbering().Find(n); }

std::optional<Reply> Session::MessageLines(std::int64_t n, const MessageNumbering::Message& message,
                                           std::string status, LineStuffer::Mode mode) {
    std::string msgId = message.msgId;
    std::ifstream file = TvkMailServer::OpenMsgFileIn(msgDir_, msgId);
    if (file) {
        Reply reply{.status = std::move(status), .multiline = true};
        reply.stream = std::make_shared<MessageStream>(std::move(file), mode);
        return reply;
    }
    // An unreadable file is served as the placeholder text, unless the message was
    // purged in the meantime: then it is gone like any other.
    if (!Message(n)) return std::nullopt;
    std::string text = store_->LoadMsgFile(msgId);
    return MultiLine(std::move(status), mode == LineStuffer::Mode::kHead ? TopLines(text) : StuffedLines(text));
}

Reply Session::Stat(Args) {
    const auto& numbering = Numbering();
    return Ok(std::to_string(numbering.count()) + " " + std::to_string(numbering.totalSize()));
}

Reply Session::List(Args args) {
    if (auto n = NumberOrNone(args)) {
        const auto* message = Message(n);
        if (!message) return Err("No Such Message");
        return Ok(std::to_string(*n) + " " + std::to_string(message->size));
    }
    // Gone messages are left out; the others keep their numbers.
    const auto& numbering = Numbering();
    const auto& messages = numbering.messages();
    std::string body;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!messages[i].gone) body += std::to_string(i + 1) + " " + std::to_string(messages[i].size) + "\r\n";
    return MultiLine("+OK " + std::to_string(numbering.count()) + " Messages (" +
                         std::to_string(numbering.totalSize()) + " octets)",
                     std::move(body));
}

Reply Session::Uidl(Args args) {
    if (auto n = NumberOrNone(args)) {
        const auto* message = Message(n);
        if (!message) return Err("Return Command Has Invalid Msg Num");
        return Ok(std::to_string(*n) + " " + message->msgId);
    }
    const auto& messages = Numbering().messages();
    std::string body;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!messages[i].gone) body += std::to_string(i + 1) + " " + messages[i].msgId + "\r\n";
    return MultiLine("+OK", std::move(body));
}

Reply Session::Retr(Args args) {
    auto n = Number(args, 0);
    const auto* message = Message(n);
    if (!message) return Err("Return Command Has Invalid Msg Num");
    // The size announced is the stored size, not that of the lines sent.
    auto reply = MessageLines(*n, *message, "+OK " + std::to_string(message->size) + " octets",
                              LineStuffer::Mode::kWhole);
    return reply ? std::move(*reply) : Err("Return Command Has Invalid Msg Num");
}

Reply Session::Top(Args args) {
    auto n = Number(args, 0);
    // The line count must be a number but is not used: the head rule decides.
    if (!n || !Number(args, 1)) return Err("Invalid Syntax");
    const auto* message = Message(n);
    if (!message) return Err("Number of lines corrupted");
    auto reply = MessageLines(*n, *message, "+OK ", LineStuffer::Mode::kHead);
    return reply ? std::move(*reply) : Err("Number of lines corrupted");
}

Reply Session::Dele(Args args) {
    auto n = Number(args, 0);
    if (!n) return Err("Invalid Message Number");
    try {
        const auto* message = Message(n);
        // Marks exactly the message this session numbered n; one purged by another
        // session since the list was read is gone as well.
        if (!message || !store_->MarkMailboxMessage(userName_, message->msgId))
            return Err("Delete command has invalid Msg number");
    } catch (const std::exception& e) {
        return Answered(e.what(), "DELE", e);
    }
    return Ok("Msg " + std::to_string(*n) + " was deleted");
}

Reply Session::Rset(Args) {
    try {
        store_->ClearMailboxMarks(userName_);
    } catch (const std::exception& e) {
        return Answered("Rset Failed", "RSET", e);
    }
    return Ok("Rset successfully");
}

Reply Session::Quit(Args) {
    if (state_ != State::kTransaction)
        return {.status = "+OK Closing communication channel", .after = Reply::After::kClose};
    // Purges every marked row of the mailbox, also those marked by other sessions. When
    // the purge cannot be written (a full disk), the client hears so and the marks stay,
    // so that QUIT can be tried again.
    try {
        store_->PurgeMarkedMessages(userName_);
    } catch (const std::exception& e) {
        return Answered(e.what(), "QUIT", e);
    }
    return {.status = "+OK Pop server signing off", .after = Reply::After::kClose};
}

}  // namespace orvex::pop3
