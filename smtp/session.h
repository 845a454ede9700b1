// SmtpSession: one SMTP dialogue as a state machine. It reads nothing and writes
// nothing: each input line goes in, the reply comes out, so a whole dialogue runs
// without a network. Handlers that consult the store block (see NeedsStore); the
// connection runs those off the I/O threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/message_acceptance.h"
#include "smtp/reply.h"
#include "smtp/session_settings.h"

namespace orvex::smtp {

class SmtpSession {
public:
    enum class State { kConnected = 0, kGreeted = 1, kSenderAccepted = 2, kRecipientAccepted = 3, kMessageAccepted = 4 };
    // What the next input is: a command, a step of the AUTH LOGIN exchange, the AUTH
    // PLAIN response, or message data.
    enum class Expect { kCommand, kAuthUser, kAuthPassword, kAuthPlain, kData };
    // Which listener the session came in on: mail from anywhere (port 25 and implicit
    // TLS), or the submission port, where a client logs in over TLS before it sends.
    enum class Port { kMail, kSubmission };

    // secure: the connection runs TLS from its start (implicit TLS).
    SmtpSession(std::shared_ptr<const SessionSettings> settings, std::string peerAddress, bool secure = false,
                Port port = Port::kMail);

    // The greeting of port 25.
    static Reply Greeting();
    // The greeting of this session's port.
    Reply Opening() const;

    Expect Expecting() const { return expect_; }
    State CurrentState() const { return state_; }
    bool Authenticated() const { return authenticated_; }
    bool Secure() const { return secure_; }
    // The user name of the latest AUTH (for the log of a failed one).
    const std::string& LoginName() const { return userName_; }

    // TLS has started after STARTTLS: the session starts over, as a client knows
    // nothing it was told before (RFC 3207 4.2).
    void TlsStarted();

    // Whether OnLine(line) consults the store.
    bool NeedsStore(std::string_view line) const;
    // Whether OnLine(line) checks a password (the login brake's turn comes first).
    bool ChecksPassword(std::string_view line) const;
    // A command line or an AUTH step, without its line end.
    Reply OnLine(std::string_view line);
    // A line longer than the line limit, already discarded.
    Reply OnLineTooLong();

    // While Expecting() is kData: how many octets of data to hold (nullopt: none, the
    // message is refused whatever it holds).
    std::optional<std::int64_t> DataKeepLimit() const;
    // The data has ended: limits, stamp, storage. Consults the store.
    Reply OnMessage(ReceivedData message);

private:
    struct Command;
    static const Command* Find(std::string_view verb);

    std::optional<Reply> CheckGreeting(std::string_view arg) const;
    std::optional<Reply> CheckAuth(std::string_view arg) const;
    std::optional<Reply> CheckMail(std::string_view arg) const;
    std::optional<Reply> CheckRcpt(std::string_view arg) const;
    std::optional<Reply> CheckData(std::string_view arg) const;
    std::optional<Reply> CheckStartTls(std::string_view arg) const;
    // AUTH is refused on this connection until TLS runs.
    bool LoginNeedsTls() const;

    Reply Helo(std::string_view arg);
    Reply Ehlo(std::string_view arg);
    Reply Auth(std::string_view arg);
    Reply Mail(std::string_view arg);
    Reply Rcpt(std::string_view arg);
    Reply Data(std::string_view arg);
    Reply Rset(std::string_view arg);
    Reply Noop(std::string_view arg);
    Reply Quit(std::string_view arg);
    Reply StartTls(std::string_view arg);
    Reply NotImplemented(std::string_view arg);

    Reply AuthUser(std::string_view line);
    Reply AuthPassword(std::string_view line);
    Reply AuthPlain(std::string_view line);
    Reply AuthFailed();
    // Checks the password of userName_: the success reply, or the failure's.
    Reply CheckLogin(std::string_view password);
    // Limits, the milters, then storage.
    std::optional<Reply> FilterAndAccept(ReceivedData& message);
    bool Submission() const { return port_ == Port::kSubmission; }
    // The reply of this session's port: the plain one of port 25, or the submission
    // port's with its enhanced status code.
    Reply Pick(Reply mail, std::string_view submission) const;

    std::shared_ptr<const SessionSettings> settings_;
    std::string peer_;
    bool secure_ = false;
    Port port_ = Port::kMail;
    State state_ = State::kConnected;
    Expect expect_ = Expect::kCommand;
    bool heloSeen_ = false;
    bool ehloSeen_ = false;
    std::string helo_;
    std::string from_;
    std::vector<std::string> recipients_;
    std::string userName_;
    bool authenticated_ = false;
    std::string authUser_;  // the decoded user name while the password is awaited
};

}  // namespace orvex::smtp
