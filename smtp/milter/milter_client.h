// MilterClient: one conversation with one filter about one message. It reads and
// writes only through a MilterTransport, so a whole conversation runs against a
// scripted peer in the tests; MilterSocket is the transport of the service.
//
// The message's steps go out in order (connection, HELO, MAIL, each RCPT, DATA, the
// header fields, end of headers, the body in chunks, end of body), each with its
// macros, leaving out what the filter asked to leave out and reading a reply only where
// it asked for one. Each reply code has its handler. A final answer before the end of
// the body ends the conversation; changes (header fields, body, quarantine) are taken
// only at the end of the body, as the protocol allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/milter/milter_message.h"
#include "smtp/milter/milter_protocol.h"

namespace orvex::smtp::milter {

// The filter cannot be reached, broke the protocol, closed or did not answer in time.
class MilterDown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MilterTransport {
public:
    enum class Wait { kCommand, kEndOfBody };  // which time-out a reply waits for
    virtual ~MilterTransport() = default;
    // Each throws MilterDown.
    virtual void Send(std::string_view frame) = 0;
    virtual Packet Receive(Wait wait) = 0;
};

// What the filter is told about the session and the message.
struct MilterEnvelope {
    std::string daemonName;  // "smtp" (port 25 and implicit TLS) or "submission"
    std::string hostName;    // this server's name (macro j)
    std::string peerAddress;
    std::string helo;
    std::string authUser;  // empty: not authenticated
    std::string from;
    std::vector<std::string> recipients;
    bool tls = false;
};

struct MilterOutcome {
    enum class Verdict { kContinue, kAccept, kReject, kTempFail, kDiscard };
    Verdict verdict = Verdict::kContinue;
    std::string reply;                // the SMTP reply of a reject or temporary failure
    std::vector<bool> rcptRefused;    // per recipient: the filter refused it
    std::string lastRcptReply;        // the reply of the last refused recipient
    bool quarantine = false;
    std::string quarantineReason;
    bool changed = false;             // the message was changed
};

inline constexpr std::string_view kDefaultRejectReply = "550 5.7.1 Command rejected";
inline constexpr std::string_view kDefaultTempFailReply = "451 4.7.1 Service unavailable - try again later";

class MilterClient {
public:
    MilterClient(MilterTransport& transport, const MilterEnvelope& envelope);

    // Runs the conversation; message takes the filter's changes. Throws MilterDown.
    MilterOutcome Run(MilterMessage& message);

private:
    enum class Stage { kCommand, kEndOfBody };
    // What a handled reply means for the step: read another reply, or the step is answered.
    enum class Next { kReadMore, kAnswered };
    struct Handler;
    static const Handler* FindHandler(char code);

    void Negotiate();
    // The steps up to the filter's final answer.
    void Converse(MilterMessage& message);
    void SendMacros(char forCommand, std::initializer_list<std::pair<std::string_view, std::string_view>> macros);
    // Sends a step; when a reply is due, reads replies up to the answer. true: go on.
    bool Step(char code, std::string_view data, std::uint32_t skipFlag, std::uint32_t noReplyFlag,
              Stage stage = Stage::kCommand);
    bool Answer(Stage stage);

    Next OnAccept(std::string_view data);
    Next OnContinue(std::string_view data);
    Next OnReject(std::string_view data);
    Next OnTempFail(std::string_view data);
    Next OnReplyCode(std::string_view data);
    Next OnDiscard(std::string_view data);
    Next OnSkip(std::string_view data);
    Next OnProgress(std::string_view data);
    Next OnAddHeader(std::string_view data);
    Next OnChangeHeader(std::string_view data);
    Next OnInsertHeader(std::string_view data);
    Next OnReplaceBody(std::string_view data);
    Next OnQuarantine(std::string_view data);

    MilterTransport& transport_;
    const MilterEnvelope& envelope_;
    MilterMessage* message_ = nullptr;
    MilterOutcome outcome_;
    std::uint32_t actions_ = 0;
    std::uint32_t steps_ = 0;  // what the filter asked to leave out or not to answer
    Stage stage_ = Stage::kCommand;
    std::ptrdiff_t rcptIndex_ = -1;  // the recipient whose RCPT is answered, else -1
    bool skipped_ = false;     // the filter wants no more body
    bool bodyReplaced_ = false;
    std::string newBody_;
};

}  // namespace orvex::smtp::milter
