/*
 * Speaks the milter protocol to one filter about one message, through a MilterTransport. Run
 * negotiates the version and the actions and steps both sides accept, then Converse sends each
 * SMTP stage as a macro packet and a command frame via Step. Step leaves out stages the filter
 * opted out of and reads replies only where the filter answers. Answer reads packets and
 * dispatches each by its code through a fixed handler table; handlers record the verdict,
 * per-recipient refusals and changes, and say whether to read on. While an RCPT is answered,
 * rcptIndex_ makes a reject or failure refuse that one recipient instead of the message.
 */
#include "smtp/milter/milter_client.h"

#include <array>

namespace orvex::smtp::milter {

namespace {
using Verdict = MilterOutcome::Verdict;

std::string Bracketed(std::string_view address) { return "<" + std::string(address) + ">"; }

// "550 5.7.1 text" with a 4xx or 5xx code, or nothing usable.
bool IsReplyLine(std::string_view text) {
    // Examples: "451-4.7.1 wait" and a bare "550" pass; "250 ok" fails on its first digit; "55x"
    // fails on its third.
    return text.size() >= 3 && (text[0] == '4' || text[0] == '5') && text[1] >= '0' && text[1] <= '9' &&
           text[2] >= '0' && text[2] <= '9' && (text.size() == 3 || text[3] == ' ' || text[3] == '-');
}
}  // namespace

struct MilterClient::Handler {
    char code;
    bool endOfBodyOnly;  // a change, taken only at the end of the body
    Next (MilterClient::*handle)(std::string_view data);
};

const MilterClient::Handler* MilterClient::FindHandler(char code) {
    // The table is searched linearly by code; a code not listed makes Answer throw MilterDown.
    static constexpr std::array<Handler, 13> kHandlers{{
        {reply::kAccept, false, &MilterClient::OnAccept},
        {reply::kContinue, false, &MilterClient::OnContinue},
        {reply::kReject, false, &MilterClient::OnReject},
        {reply::kTempFail, false, &MilterClient::OnTempFail},
        {reply::kReplyCode, false, &MilterClient::OnReplyCode},
        {reply::kDiscard, false, &MilterClient::OnDiscard},
        {reply::kSkip, false, &MilterClient::OnSkip},
        {reply::kProgress, false, &MilterClient::OnProgress},
        {reply::kAddHeader, true, &MilterClient::OnAddHeader},
        {reply::kChangeHeader, true, &MilterClient::OnChangeHeader},
        {reply::kInsertHeader, true, &MilterClient::OnInsertHeader},
        {reply::kReplaceBody, true, &MilterClient::OnReplaceBody},
        {reply::kQuarantine, true, &MilterClient::OnQuarantine},
    }};
    for (const auto& h : kHandlers)
        if (h.code == code) return &h;
    return nullptr;
}

MilterClient::MilterClient(MilterTransport& transport, const MilterEnvelope& envelope)
    : transport_(transport), envelope_(envelope) {}

void MilterClient::Negotiate() {
    std::string data;
    AppendUint32(data, kVersion);
    // Every supported action and step flag is offered, and the filter's answer is masked by the
    // same sets below, so it can never enable more than was offered.
    AppendUint32(data, action::kOffered);
    AppendUint32(data, step::kOffered);
    transport_.Send(Frame(command::kOptionNegotiation, data));
    Packet answer = transport_.Receive(MilterTransport::Wait::kCommand);
    // The answer must carry three 32-bit words (version, actions, steps); anything shorter counts
    // as a dead filter.
    if (answer.code != reply::kOptionNegotiation || answer.data.size() < 12)
        throw MilterDown("no option negotiation from the filter");
    std::uint32_t version = ReadUint32(answer.data);
    // Versions from 2 up to kVersion are accepted; a filter answering 1, or one above kVersion, is
    // treated as down.
    if (version < 2 || version > kVersion)
        throw MilterDown("the filter speaks protocol version " + std::to_string(version));
    // Its list of wanted macros (after the flags) is left aside: every step's macros go out.
    actions_ = ReadUint32(std::string_view(answer.data).substr(4)) & action::kOffered;
    steps_ = ReadUint32(std::string_view(answer.data).substr(8)) & step::kOffered;
}

void MilterClient::SendMacros(char forCommand,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> macros) {
    std::string data(1, forCommand);
    for (const auto& [name, value] : macros) {
        AppendString(data, name);
        AppendString(data, value);
    }
    transport_.Send(Frame(command::kMacro, data));
}

bool MilterClient::Step(char code, std::string_view data, std::uint32_t skipFlag, std::uint32_t noReplyFlag,
                        Stage stage) {
    // A stage the filter asked to leave out counts as passed with nothing sent; a stage it asked
    // not to answer is sent and assumed passed.
    if (skipFlag && (steps_ & skipFlag)) return true;
    transport_.Send(Frame(code, data));
    if (noReplyFlag && (steps_ & noReplyFlag)) return true;
    return Answer(stage);
}

bool MilterClient::Answer(Stage stage) {
    stage_ = stage;
    for (;;) {
        Packet packet = transport_.Receive(stage == Stage::kEndOfBody ? MilterTransport::Wait::kEndOfBody
                                                                      : MilterTransport::Wait::kCommand);
        const Handler* handler = FindHandler(packet.code);
        if (!handler) throw MilterDown(std::string("unknown reply '") + packet.code + "' from the filter");
        // A change before the end of the body breaks the protocol; it is not taken.
        if (handler->endOfBodyOnly && stage != Stage::kEndOfBody) continue;
        if ((this->*handler->handle)(packet.data) == Next::kAnswered) break;
    }
    // Only Continue lets Converse go on; Accept, Reject, TempFail and Discard end it early with
    // outcome_ as set. A refusal of one recipient leaves the verdict at Continue, so the next RCPT
    // still goes out.
    return outcome_.verdict == Verdict::kContinue;
}

MilterOutcome MilterClient::Run(MilterMessage& message) {
    message_ = &message;
    outcome_ = {};
    outcome_.rcptRefused.assign(envelope_.recipients.size(), false);
    Negotiate();
    Converse(message);
    try {
        // Quit goes out only after the outcome is settled; a MilterDown thrown by Negotiate or
        // Converse still reaches the caller.
        transport_.Send(Frame(command::kQuit, {}));
    } catch (const MilterDown&) {
        // The answer is in; a filter that closed first loses nothing.
    }
    return outcome_;
}

void MilterClient::Converse(MilterMessage& message) {

    // A colon in the peer address marks IPv6, and the connect packet carries the family as '6' or
    // '4'.
    bool v6 = envelope_.peerAddress.find(':') != std::string::npos;
    std::string clientName = "[" + envelope_.peerAddress + "]";
    SendMacros(command::kConnect, {{"j", envelope_.hostName},
                                   {"{daemon_name}", envelope_.daemonName},
                                   {"_", clientName},
                                   {"{client_addr}", envelope_.peerAddress},
                                   {"{client_name}", clientName}});
    std::string connect;
    AppendString(connect, clientName);
    connect += v6 ? '6' : '4';
    connect.append(2, '\0');  // the peer's port is not kept
    AppendString(connect, envelope_.peerAddress);
    if (!Step(command::kConnect, connect, step::kNoConnect, step::kNoReplyConnect)) return;

    SendMacros(command::kHelo, {{"{tls_version}", envelope_.tls ? "TLS" : ""}});
    std::string helo;
    AppendString(helo, envelope_.helo);
    if (!Step(command::kHelo, helo, step::kNoHelo, step::kNoReplyHelo)) return;

    if (envelope_.authUser.empty())
        SendMacros(command::kMail, {{"{mail_addr}", envelope_.from}});
    else
        SendMacros(command::kMail, {{"{mail_addr}", envelope_.from},
                                    {"{auth_authen}", envelope_.authUser},
                                    {"{auth_type}", "PLAIN"}});
    std::string mail;
    AppendString(mail, Bracketed(envelope_.from));
    if (!Step(command::kMail, mail, step::kNoMail, step::kNoReplyMail)) return;

    for (std::size_t i = 0; i < envelope_.recipients.size(); ++i) {
        SendMacros(command::kRcpt, {{"{rcpt_addr}", envelope_.recipients[i]}});
        std::string rcpt;
        AppendString(rcpt, Bracketed(envelope_.recipients[i]));
        // rcptIndex_ is set only while this RCPT's replies are read, so a reject or reply code
        // then refuses just this recipient; it is reset before the next stage.
        rcptIndex_ = static_cast<std::ptrdiff_t>(i);
        bool goOn = Step(command::kRcpt, rcpt, step::kNoRcpt, step::kNoReplyRcpt);
        rcptIndex_ = -1;
        if (!goOn) return;
    }
    bool anyLeft = false;
    for (bool refused : outcome_.rcptRefused) anyLeft = anyLeft || !refused;
    // Example: with two recipients both refused by reply codes, the verdict becomes Reject and the
    // reply is the second recipient's.
    if (!anyLeft) {
        // Every recipient refused: the message goes nowhere.
        outcome_.verdict = Verdict::kReject;
        outcome_.reply = outcome_.lastRcptReply;
        return;
    }

    if (!Step(command::kData, {}, step::kNoData, step::kNoReplyData)) return;
    // The fields as they stand now: the handlers change message_ only at the end of the body.
    for (const auto& field : message.Fields()) {
        std::string header;
        AppendString(header, field.name);
        AppendString(header, MilterMessage::FilterValue(field));
        if (!Step(command::kHeader, header, step::kNoHeaders, step::kNoReplyHeader)) return;
    }
    if (!Step(command::kEndOfHeaders, {}, step::kNoEndOfHeaders, step::kNoReplyEndOfHeaders)) return;
    if (!(steps_ & step::kNoBody)) {
        std::string_view body = message.Body();
        // The body goes out in chunks of at most kMaxBodyChunk octets; a Skip reply sets skipped_
        // and stops the loop, but end of body is still sent.
        for (std::size_t pos = 0; pos < body.size() && !skipped_; pos += kMaxBodyChunk)
            if (!Step(command::kBody, body.substr(pos, kMaxBodyChunk), 0, step::kNoReplyBody)) return;
    }
    SendMacros(command::kEndOfBody, {{"{mail_addr}", envelope_.from}});
    transport_.Send(Frame(command::kEndOfBody, {}));
    // End of body always waits for a reply, with the longer end-of-body wait; its return value is
    // not needed because the verdict is read just below.
    Answer(Stage::kEndOfBody);
    if (outcome_.verdict == Verdict::kContinue) outcome_.verdict = Verdict::kAccept;
    // The new body is applied only on accept, so after a reject or discard the body stays as it
    // was; header changes were applied to the message as they arrived.
    if (bodyReplaced_ && (outcome_.verdict == Verdict::kAccept)) {
        message.ReplaceBody(std::move(newBody_));
        outcome_.changed = true;
    }
}

// ---- Reply handlers ----

MilterClient::Next MilterClient::OnAccept(std::string_view) {
    outcome_.verdict = Verdict::kAccept;
    return Next::kAnswered;
}

MilterClient::Next MilterClient::OnContinue(std::string_view) { return Next::kAnswered; }

MilterClient::Next MilterClient::OnReject(std::string_view) {
    // During RCPT a reject refuses only that recipient and answers the step, so the conversation
    // goes on to the next recipient.
    if (rcptIndex_ >= 0) {
        outcome_.rcptRefused[static_cast<std::size_t>(rcptIndex_)] = true;
        outcome_.lastRcptReply = std::string(kDefaultRejectReply);
        return Next::kAnswered;
    }
    outcome_.verdict = Verdict::kReject;
    outcome_.reply = std::string(kDefaultRejectReply);
    return Next::kAnswered;
}

MilterClient::Next MilterClient::OnTempFail(std::string_view) {
    if (rcptIndex_ >= 0) {
        outcome_.rcptRefused[static_cast<std::size_t>(rcptIndex_)] = true;
        outcome_.lastRcptReply = std::string(kDefaultTempFailReply);
        return Next::kAnswered;
    }
    outcome_.verdict = Verdict::kTempFail;
    outcome_.reply = std::string(kDefaultTempFailReply);
    return Next::kAnswered;
}

MilterClient::Next MilterClient::OnReplyCode(std::string_view data) {
    std::string text(StringReader(data).Next());
    if (!IsReplyLine(text)) throw MilterDown("the filter sent no SMTP reply: '" + text + "'");
    // Its first line only, as one complete reply line.
    text = text.substr(0, text.find_first_of("\r\n"));
    // Example: "550-5.7.1 no\r\n550 5.7.1 more" is cut to "550-5.7.1 no", and its hyphen becomes a
    // space: "550 5.7.1 no".
    if (text.size() > 3) text[3] = ' ';
    // A leading 5 means reject, a 4 a temporary failure; at RCPT either one refuses only that
    // recipient.
    bool permanent = text[0] == '5';
    if (rcptIndex_ >= 0) {
        outcome_.rcptRefused[static_cast<std::size_t>(rcptIndex_)] = true;
        outcome_.lastRcptReply = std::move(text);
        return Next::kAnswered;
    }
    outcome_.verdict = permanent ? Verdict::kReject : Verdict::kTempFail;
    outcome_.reply = std::move(text);
    return Next::kAnswered;
}

MilterClient::Next MilterClient::OnDiscard(std::string_view) {
    outcome_.verdict = Verdict::kDiscard;
    return Next::kAnswered;
}

MilterClient::Next MilterClient::OnSkip(std::string_view) {
    skipped_ = true;
    return Next::kAnswered;
}

// Progress is not an answer, so Answer keeps reading for the real reply.
MilterClient::Next MilterClient::OnProgress(std::string_view) { return Next::kReadMore; }

MilterClient::Next MilterClient::OnAddHeader(std::string_view data) {
    // Changes the negotiation did not grant are read and dropped, not treated as protocol errors.
    if (!(actions_ & action::kAddHeaders)) return Next::kReadMore;
    StringReader reader(data);
    auto name = reader.Next();
    message_->AddHeader(name, reader.Next());
    outcome_.changed = true;
    return Next::kReadMore;
}

MilterClient::Next MilterClient::OnChangeHeader(std::string_view data) {
    // Packets too short to hold the 32-bit index are dropped.
    if (!(actions_ & action::kChangeHeaders) || data.size() < 4) return Next::kReadMore;
    std::uint32_t index = ReadUint32(data);
    StringReader reader(data.substr(4));
    auto name = reader.Next();
    message_->ChangeHeader(index, name, reader.Next());
    outcome_.changed = true;
    return Next::kReadMore;
}

MilterClient::Next MilterClient::OnInsertHeader(std::string_view data) {
    // Inserting a field is allowed by the same add-headers grant as adding one.
    if (!(actions_ & action::kAddHeaders) || data.size() < 4) return Next::kReadMore;
    std::uint32_t index = ReadUint32(data);
    StringReader reader(data.substr(4));
    auto name = reader.Next();
    message_->InsertHeader(index, name, reader.Next());
    outcome_.changed = true;
    return Next::kReadMore;
}

MilterClient::Next MilterClient::OnReplaceBody(std::string_view data) {
    if (!(actions_ & action::kChangeBody)) return Next::kReadMore;
    // The new body comes in chunks; it replaces the old one once the filter accepts.
    bodyReplaced_ = true;
    newBody_.append(data);
    return Next::kReadMore;
}

MilterClient::Next MilterClient::OnQuarantine(std::string_view data) {
    if (!(actions_ & action::kQuarantine)) return Next::kReadMore;
    outcome_.quarantine = true;
    outcome_.quarantineReason = std::string(StringReader(data).Next());
    return Next::kReadMore;
}

}  // namespace orvex::smtp::milter
