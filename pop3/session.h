// One POP3 dialogue: the session's state and the command table. Handle() takes one
// command line and returns the reply, so a whole dialogue runs without a network.
// The session keeps only the login; every command reads the mailbox afresh through a
// store instance of its own, and deletion marks live in the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex {
class TvkMailServer;
}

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
    explicit Session(std::filesystem::path root);

    // Answers one command line given without its line end; an empty line gets no reply.
    std::optional<Reply> Handle(std::string_view line);

    State state() const { return state_; }
    const std::string& userName() const { return userName_; }

private:
    using Args = std::span<const std::string_view>;
    struct Command;
    static const Command kCommands[];

    Reply User(TvkMailServer& store, Args args);
    Reply Pass(TvkMailServer& store, Args args);
    Reply Apop(TvkMailServer& store, Args args);
    Reply Noop(TvkMailServer& store, Args args);
    Reply Stat(TvkMailServer& store, Args args);
    Reply List(TvkMailServer& store, Args args);
    Reply Uidl(TvkMailServer& store, Args args);
    Reply Retr(TvkMailServer& store, Args args);
    Reply Top(TvkMailServer& store, Args args);
    Reply Dele(TvkMailServer& store, Args args);
    Reply Rset(TvkMailServer& store, Args args);
    Reply Quit(TvkMailServer& store, Args args);

    std::filesystem::path root_;
    State state_ = State::kAuthorization;
    std::string userName_;
    std::string password_;
};

}  // namespace orvex::pop3
