// One POP3 dialogue: the session's state and the command table. Handle() takes one
// command line and returns the reply, so a whole dialogue runs without a network.
// The session keeps the login, its store instance (one database connection, used by
// one command at a time) and its message numbers: they are given at login and a
// message keeps its number for the whole session (see MessageNumbering). The list is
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

#include "pop3/message_numbering.h"
#include "pop3/message_stream.h"
#include "store/mail_server.h"

namespace orvex::pop3 {

inline constexpr std::string_view kGreeting = "+OK Welcome to Orvex4516 POP3 Server";

struct Reply {
    // What the connection does once the reply is sent.
    enum class After {
        kContinue,
        kClose,  // QUIT: send, then close
        kDrop,   // a database error: close without sending anything
        kStartTls,  // STLS: send, then start TLS
    };

    std::string status{};   // "+OK ..." or "-ERR ...", without its line end
    bool multiline = false;  // followed by body and the final "."
    std::string body{};     // the lines of a multi-line reply, each ending CR LF, stuffed
    // RETR and TOP: the message's lines, read from its file as they are sent (after body).
    std::shared_ptr<MessageStream> stream{};
    After after = After::kContinue;
    std::string logNote{};  // for the administrator's log (a database error, a locked mailbox)
    bool loginFailed = false;  // a wrong password: counted by the login brake

    // The next bytes to send; empty once the whole reply has been taken. A message is
    // taken in pieces of about MessageStream::kPieceSize octets.
    std::string NextPiece();
    // Every byte sent to the client, taken at once.
    std::string Wire();

    // How far NextPiece has come.
    bool statusTaken = false;
    bool ended = false;
};

// What a session offers of TLS.
struct SessionTls {
    bool offered = false;        // a certificate is configured: STLS is offered
    bool secure = false;         // the connection runs TLS already (implicit TLS)
    bool loginNeedsTls = false;  // USER and PASS are refused before TLS...
    bool loopbackPeer = false;   // ...unless the client is on this machine
};

class Session {
public:
    enum class State { kAuthorization, kTransaction };

    // root: the install directory whose Mail.dat and message files are served.
    explicit Session(const std::filesystem::path& root, SessionTls tls = {});

    // Answers one command line given without its line end; an empty line gets no reply.
    std::optional<Reply> Handle(std::string_view line);

    // Whether Handle(line) checks a password (the login brake's turn comes first).
    bool ChecksPassword(std::string_view line) const;
    // TLS has started after STLS: the user name given before is forgotten.
    void TlsStarted();

    State state() const { return state_; }
    const std::string& userName() const { return userName_; }

private:
    using Args = std::span<const std::string_view>;
    struct Command;
    static const Command kCommands[];

    // The session's numbering brought up to the mailbox as it is now; the list is read
    // again only when the database changed.
    const MessageNumbering& Numbering();
    // Message n; nullptr when there is no number, no such message, or it is gone.
    const MessageNumbering::Message* Message(std::optional<std::int64_t> n);
    // RETR and TOP: the lines of message n, as found by Message(n), streamed from its
    // file; nullopt when it is gone.
    std::optional<Reply> MessageLines(std::int64_t n, const MessageNumbering::Message& message, std::string status,
                                      LineStuffer::Mode mode);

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
    Reply Capa(Args args);
    Reply Stls(Args args);
    bool LoginNeedsTls() const;

    std::unique_ptr<TvkMailServer> store_;
    MessageNumbering numbering_;
    std::optional<std::int64_t> listVersion_;  // the data version numbering_ was updated at
    std::filesystem::path msgDir_;  // the message directory, read at login
    SessionTls tls_;
    State state_ = State::kAuthorization;
    std::string userName_;
    std::string password_;
};

}  // namespace orvex::pop3
