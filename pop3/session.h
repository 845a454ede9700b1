// One POP3 dialogue: the session's state and the command table. Handle() takes one
// command line and returns the reply, so a whole dialogue runs without a network.
// The session keeps the login and its store instance (one database connection, used
// by one command at a time). Every command sees the mailbox as it is now: the list is
// read again whenever anything changed in the database since it was last read, and
// deletion marks live in the database.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/mail_server.h"

namespace orvex::pop3 {

inline constexpr std::string_view kGreeting = "+OK Welcome to Orvex4516 POP3 Server";

struct Reply {
    // What the connection does once the reply is sent.
    enum class After {
        kContinue,
        kClose,  // QUIT: send, then close
        kDrop,   // a database error: close without sending anything
    };

    std::string status{};   // "+OK ..." or "-ERR ...", without its line end
    bool multiline = false;  // followed by body and the final "."
    std::string body{};     // the lines of a multi-line reply, each ending CR LF, stuffed
    After after = After::kContinue;
    std::string logNote{};  // for the administrator's log (a failed login, a database error)

    // The bytes sent to the client.
    std::string Wire() const;
};

class Session {
public:
    enum class State { kAuthorization, kTransaction };

    // root: the install directory whose Mail.dat and message files are served.
    explicit Session(const std::filesystem::path& root);

    // Answers one command line given without its line end; an empty line gets no reply.
    std::optional<Reply> Handle(std::string_view line);

    State state() const { return state_; }
    const std::string& userName() const { return userName_; }

private:
    using Args = std::span<const std::string_view>;
    struct Command;
    static const Command kCommands[];

    // The mailbox list as it is now; re-read only when the database changed.
    const std::vector<TvkMailServer::MailboxMessage>& MailboxList();
    // Message n of the list; nullptr when there is no number or no such message.
    const TvkMailServer::MailboxMessage* Message(std::optional<std::int64_t> n);

    // A database error that the command answers with "-ERR " + text: the error goes to
    // the log, and the next command starts on a new connection.
    Reply Answered(std::string text, std::string_view command, const std::exception& error);

    Reply User(Args args);
    Reply Pass(Args args);
    Reply Apop(Args args);
    Reply Noop(Args args);
    Reply Stat(Args args);
    Reply List(Args args);
    Reply Uidl(Args args);
    Reply Retr(Args args);
    Reply Top(Args args);
    Reply Dele(Args args);
    Reply Rset(Args args);
    Reply Quit(Args args);

    std::unique_ptr<TvkMailServer> store_;
    std::vector<TvkMailServer::MailboxMessage> list_;
    std::int64_t listTotal_ = 0;               // the sum of the sizes in list_
    std::optional<std::int64_t> listVersion_;  // the data version list_ was read at
    State state_ = State::kAuthorization;
    std::string userName_;
    std::string password_;
};

}  // namespace orvex::pop3
