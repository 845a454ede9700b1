// The milter conversation against scripted filters: what goes out at each step, what
// each reply does, and the message the changes leave.
#include <gtest/gtest.h>

#include <deque>

#include "smtp/milter/milter_chain.h"
#include "smtp/milter/milter_client.h"

namespace orvex::smtp::milter {
namespace {

// A filter that answers from a script: every packet sent is kept; each Receive takes
// the next scripted reply, and an empty script is a filter that closed.
class ScriptedFilter : public MilterTransport {
public:
    explicit ScriptedFilter(std::deque<Packet> replies) : replies_(std::move(replies)) {}
    void Send(std::string_view frame) override {
        // ASSERT_GE returns from Send when it fails, so a frame shorter than the length prefix
        // plus a command byte is never recorded. The length prefix counts every byte after itself,
        // so a one-byte command with a 3-byte payload must read 4.
        ASSERT_GE(frame.size(), 5u);
        EXPECT_EQ(ReadUint32(frame), frame.size() - 4);
        // Byte 4 is the command code and the rest is its payload. Recording them apart lets tests
        // compare payloads without rebuilding frames.
        sent.push_back({frame[4], std::string(frame.substr(5))});
    }
    Packet Receive(Wait) override {
        // Running out of script raises MilterDown, the same exception the client raises for a dead
        // filter. The tests for filters that close early rely on this.
        if (replies_.empty()) throw MilterDown("closed");
        // Replies are served strictly first in, first out, so a script lists the answers in the
        // order the client asks for them.
        Packet p = replies_.front();
        replies_.pop_front();
        return p;
    }
    // Codes gives the whole conversation as one string of command bytes in send order, such as
    // "ODCQ".
    std::string Codes() const {
        std::string codes;
        for (const auto& p : sent) codes += p.code;
        return codes;
    }
    std::vector<Packet> sent;

private:
    std::deque<Packet> replies_;
};

// Builds the option-negotiation reply from three 32-bit fields: a fixed 6, the action mask and the
// step mask. Steps 0 asks for every step and every reply.
Packet Negotiated(std::uint32_t steps, std::uint32_t actions = action::kOffered) {
    std::string data;
    AppendUint32(data, 6);
    AppendUint32(data, actions);
    AppendUint32(data, steps);
    return {reply::kOptionNegotiation, data};
}
Packet Say(char code, std::string data = {}) { return {code, std::move(data)}; }
// Each text is encoded with AppendString in order. The result serves as a macro list, a name/value
// pair or a single reply text.
std::string Strings(std::initializer_list<std::string_view> texts) {
    std::string data;
    for (auto t : texts) AppendString(data, t);
    return data;
}
// Prefixes a 32-bit position to the strings, which is the payload of the insert-header and
// change-header replies.
std::string Indexed(std::uint32_t index, std::initializer_list<std::string_view> texts) {
    std::string data;
    AppendUint32(data, index);
    return data + Strings(texts);
}

// Every step but the end of the body left unanswered: only the final reply is read.
constexpr std::uint32_t kQuiet = step::kNoReplyConnect | step::kNoReplyHelo | step::kNoReplyMail |
                                 step::kNoReplyRcpt | step::kNoReplyData | step::kNoReplyHeader |
                                 step::kNoReplyEndOfHeaders | step::kNoReplyBody;

// An authenticated submission with two recipients, so RCPT goes out twice and the MAIL macros
// carry the login.
MilterEnvelope Envelope() {
    MilterEnvelope e;
    e.daemonName = "submission";
    e.hostName = "mail.office.example";
    e.peerAddress = "192.0.2.7";
    e.helo = "client.example";
    e.authUser = "ann@office.example";
    e.from = "ann@office.example";
    e.recipients = {"bob@office.example", "carl@elsewhere.example"};
    return e;
}

// Two headers, the second folded onto a tab-led continuation line, then a blank line and one body
// line. This covers header splitting and unfolding.
const std::string kData = "From: ann@office.example\r\nSubject: hello\r\n\tfolded\r\n\r\nbody line\r\n";

TEST(MilterClient, SendsEveryStepWithItsMacrosInOrder) {
    // Negotiated(0) wants a reply after each of the 11 replied steps (C H M R R T L L N B E). The
    // ten continues cover the first ten and the accept answers the end of the body.
    ScriptedFilter filter({Negotiated(0), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'),
                           Say('c'), Say('c'), Say('c'), Say('a')});
    MilterMessage message(kData);
    auto envelope = Envelope();
    MilterOutcome outcome = MilterClient(filter, envelope).Run(message);
    EXPECT_EQ(outcome.verdict, MilterOutcome::Verdict::kAccept);
    EXPECT_FALSE(outcome.changed);
    // O, then D+C, D+H, D+M, D+R twice, T, L twice, N, B, D+E, Q.
    EXPECT_EQ(filter.Codes(), "ODCDHDMDRDRTLLNBDEQ");
    // sent[1] is the macro packet that precedes connect; its payload begins with the command it
    // belongs to. The peer shows bracketed as the "_" and {client_name} values and bare as
    // {client_addr}.
    EXPECT_EQ(filter.sent[1].data, std::string("C") + Strings({"j", "mail.office.example", "{daemon_name}", "submission",
                                                               "_", "[192.0.2.7]", "{client_addr}", "192.0.2.7",
                                                               "{client_name}", "[192.0.2.7]"}));
    // The connect payload is the host text, the family character '4', two zero bytes and then the
    // bare address.
    EXPECT_EQ(filter.sent[2].data, Strings({"[192.0.2.7]"}).append("4").append(2, '\0') + Strings({"192.0.2.7"}));
    // With authUser set, the MAIL macros add {auth_authen} and {auth_type} PLAIN after
    // {mail_addr}.
    EXPECT_EQ(filter.sent[5].data, std::string("M") + Strings({"{mail_addr}", "ann@office.example", "{auth_authen}",
                                                               "ann@office.example", "{auth_type}", "PLAIN"}));
    // The sender goes out wrapped in angle brackets.
    EXPECT_EQ(filter.sent[6].data, Strings({"<ann@office.example>"}));
    EXPECT_EQ(filter.sent[12].data, Strings({"From", "ann@office.example"}));
    // A folded header is sent unfolded with LF and keeps the tab of its continuation line.
    EXPECT_EQ(filter.sent[13].data, Strings({"Subject", "hello\n\tfolded"}));
    // The body chunk keeps its CR LF line ends.
    EXPECT_EQ(filter.sent[15].data, "body line\r\n");
    // An accept without changes leaves the message text byte for byte as it was.
    EXPECT_EQ(message.Text(), kData);
}

TEST(MilterClient, LeavesOutWhatTheFilterDoesNotWant) {
    // The filter turns off every step except MAIL, RCPT and the end. Macro packets still go out
    // for connect and helo, but no D goes before the skipped data step. kQuiet leaves only the
    // final 'c' to be read.
    ScriptedFilter filter({Negotiated(kQuiet | step::kNoConnect | step::kNoHelo | step::kNoHeaders | step::kNoBody |
                                      step::kNoData | step::kNoEndOfHeaders),
                           Say('c')});
    MilterMessage message(kData);
    auto envelope = Envelope();
    EXPECT_EQ(MilterClient(filter, envelope).Run(message).verdict, MilterOutcome::Verdict::kAccept);
    EXPECT_EQ(filter.Codes(), "ODDDMDRDRDEQ");
}

struct VerdictCase {
    const char* name;
    std::deque<Packet> replies;
    MilterOutcome::Verdict verdict;
    std::string reply;
    std::string codes;  // what was sent
};

TEST(MilterClient, EachReplyHasItsEffect) {
    using V = MilterOutcome::Verdict;
    // The cases map replies to verdicts. 'r' and 't' use the built-in 550 and 451 texts, and both
    // end the talk with Q at once. A 'y' reply with a 5xx code is a reject and one with a 4xx code
    // is a temporary failure. Of a multi-line reply only the first line is kept, with its hyphen
    // turned into a space. 'p' is skipped while waiting, and 'd' discards with an empty reply. 'a'
    // ends the talk at that step. After 's', the client still goes on to the end of the body.
    const std::vector<VerdictCase> cases = {
        {"reject at connect", {Negotiated(0), Say('r')}, V::kReject, "550 5.7.1 Command rejected", "ODCQ"},
        {"temporary failure at helo", {Negotiated(0), Say('c'), Say('t')}, V::kTempFail,
         "451 4.7.1 Service unavailable - try again later", "ODCDHQ"},
        {"own reply at the end", {Negotiated(kQuiet), Say('p'), Say('y', Strings({"554 5.7.1 Gtube pattern"}))},
         V::kReject, "554 5.7.1 Gtube pattern", "ODCDHDMDRDRTLLNBDEQ"},
        {"own temporary reply", {Negotiated(kQuiet), Say('y', Strings({"421 4.7.0 later"}))}, V::kTempFail,
         "421 4.7.0 later", "ODCDHDMDRDRTLLNBDEQ"},
        {"own reply of several lines", {Negotiated(kQuiet), Say('y', Strings({"550-5.7.1 first\r\n550 5.7.1 second"}))},
         V::kReject, "550 5.7.1 first", "ODCDHDMDRDRTLLNBDEQ"},
        {"discard", {Negotiated(kQuiet), Say('d')}, V::kDiscard, "", "ODCDHDMDRDRTLLNBDEQ"},
        {"accept at mail ends the talk", {Negotiated(0), Say('c'), Say('c'), Say('a')}, V::kAccept, "", "ODCDHDMQ"},
        {"skip the body", {Negotiated(step::kNoReplyHeader | step::kNoReplyEndOfHeaders | step::kNoReplyConnect |
                                      step::kNoReplyHelo | step::kNoReplyMail | step::kNoReplyRcpt | step::kNoReplyData),
                           Say('s'), Say('c')},
         V::kAccept, "", "ODCDHDMDRDRTLLNBDEQ"},
    };
    // Every case gets its own filter, message and envelope, so no sent packets or changes carry
    // over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFilter filter(c.replies);
        MilterMessage message(kData);
        auto envelope = Envelope();
        MilterOutcome outcome = MilterClient(filter, envelope).Run(message);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(outcome.reply, c.reply);
        EXPECT_EQ(filter.Codes(), c.codes);
    }
}

TEST(MilterClient, ChangesAreTakenAtTheEndOfTheBody) {
    // With kQuiet, every reply here comes at the end of the body, so all the changes are applied
    // there in order.
    ScriptedFilter filter({Negotiated(kQuiet), Say('h', Strings({"Authentication-Results", "mail; spf=none"})),
                           Say('i', Indexed(0, {"X-First", "top"})),
                           Say('m', Indexed(1, {"Subject", "[SPAM] hello"})),
                           Say('m', Indexed(1, {"From", ""})),
                           Say('h', Strings({"X-Injected", "a\nEvil: header"})),
                           Say('b', "new\nbody"), Say('b', " continued\n"),
                           Say('q', Strings({"looks odd"})), Say('c')});
    MilterMessage message(kData);
    auto envelope = Envelope();
    MilterOutcome outcome = MilterClient(filter, envelope).Run(message);
    EXPECT_EQ(outcome.verdict, MilterOutcome::Verdict::kAccept);
    EXPECT_TRUE(outcome.changed);
    EXPECT_TRUE(outcome.quarantine);
    EXPECT_EQ(outcome.quarantineReason, "looks odd");
    // Trace: 'i' at 0 puts X-First on top. 'm' at 1 replaces the first Subject with its folded
    // value, and 'm' with an empty value removes From. 'h' appends after the last header. The LF
    // inside X-Injected becomes CR LF and a tab, so "Evil" stays a continuation rather than a
    // header. The two 'b' chunks join and their LFs become CR LF.
    EXPECT_EQ(message.Text(),
              "X-First: top\r\nSubject: [SPAM] hello\r\nAuthentication-Results: mail; spf=none\r\n"
              "X-Injected: a\r\n\tEvil: header\r\n\r\nnew\r\nbody continued\r\n");
}

TEST(MilterClient, ChangesNotNegotiatedOrTooEarlyAreLeftOut) {
    // Only quarantine is negotiated, so neither the add-header reply that comes during connect nor
    // the one at the end may touch the message.
    ScriptedFilter filter({Negotiated(0, action::kQuarantine), Say('h', Strings({"X-Early", "1"})), Say('c'),
                           Say('c'), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'), Say('c'),
                           Say('h', Strings({"X-Late", "1"})), Say('a')});
    MilterMessage message(kData);
    auto envelope = Envelope();
    MilterOutcome outcome = MilterClient(filter, envelope).Run(message);
    EXPECT_FALSE(outcome.changed);
    EXPECT_EQ(message.Text(), kData);
}

TEST(MilterClient, RefusedRecipientsLeaveTheOthers) {
    // Only the two RCPT steps and the end of the body are replied to. The script continues the
    // first recipient, refuses the second with a 'y' and continues at the end.
    ScriptedFilter filter({Negotiated(step::kNoReplyConnect | step::kNoReplyHelo | step::kNoReplyMail |
                                      step::kNoReplyData | step::kNoReplyHeader | step::kNoReplyEndOfHeaders |
                                      step::kNoReplyBody),
                           Say('c'), Say('y', Strings({"550 5.1.1 no such user"})), Say('c')});
    MilterMessage message(kData);
    auto envelope = Envelope();
    MilterOutcome outcome = MilterClient(filter, envelope).Run(message);
    EXPECT_EQ(outcome.verdict, MilterOutcome::Verdict::kAccept);
    // Refusals are kept per recipient in envelope order. The message is still accepted for the
    // rest, and the last refusal text is kept.
    EXPECT_EQ(outcome.rcptRefused, (std::vector<bool>{false, true}));
    EXPECT_EQ(outcome.lastRcptReply, "550 5.1.1 no such user");

    // When every recipient is refused ('r' then 't'), the verdict is reject, and the reply is the
    // built-in text of the last refusal.
    ScriptedFilter all({Negotiated(step::kNoReplyConnect | step::kNoReplyHelo | step::kNoReplyMail), Say('r'),
                        Say('t')});
    MilterMessage again(kData);
    outcome = MilterClient(all, envelope).Run(again);
    EXPECT_EQ(outcome.verdict, MilterOutcome::Verdict::kReject);
    EXPECT_EQ(outcome.reply, "451 4.7.1 Service unavailable - try again later");
}

TEST(MilterClient, BrokenFiltersAreDown) {
    // Each script breaks the protocol in a different place, and every one must end in MilterDown
    // rather than a verdict. That includes a 'y' reply carrying a 2xx code.
    const std::vector<std::deque<Packet>> scripts = {
        {},                                                 // closed at once
        {Say('x')},                                         // no negotiation
        {Negotiated(0), Say('Z')},                          // unknown reply
        {Negotiated(kQuiet), Say('y', Strings({"250 ok"}))},  // a reply that is no refusal
        {Negotiated(0), Say('c'), Say('c')},                // closed in the middle
    };
    for (const auto& script : scripts) {
        ScriptedFilter filter(script);
        MilterMessage message(kData);
        auto envelope = Envelope();
        EXPECT_THROW(MilterClient(filter, envelope).Run(message), MilterDown);
    }
}

TEST(MilterChain, DownFilterAcceptsOrFailsAsConfiguredAndChangesPassOn) {
    // The last field is acceptWhenDown. The three numbers are left as the settings type takes
    // them.
    MilterSettings down{"down", "inet:127.0.0.1:1", 1, 1, 1, false};
    MilterSettings tagger{"tagger", "inet:127.0.0.1:2", 1, 1, 1, false};
    // The connect function fails for "down". Every other connect gets a fresh filter that adds
    // X-Tag at the end of the body.
    auto connect = [](const MilterSettings& filter) -> std::unique_ptr<MilterTransport> {
        if (filter.name == "down") throw MilterDown("cannot connect");
        return std::make_unique<ScriptedFilter>(
            std::deque<Packet>{Negotiated(kQuiet), Say('h', Strings({"X-Tag", "seen"})), Say('c')});
    };
    auto envelope = Envelope();
    // Once a filter that cannot be reached has acceptWhenDown false, the chain gives a temporary
    // failure with the built-in 451 text.
    auto result = RunMilters({tagger, down}, envelope, kData, connect);
    EXPECT_EQ(result.verdict, MilterChainResult::Verdict::kTempFail);
    EXPECT_EQ(result.reply, "451 4.7.1 Service unavailable - try again later");

    down.acceptWhenDown = true;
    // Once "down" is skipped, each tagger sees the text the one before it left, so two X-Tag
    // headers follow the folded Subject. The recipients pass through unchanged, and the skipped
    // filter leaves one note.
    result = RunMilters({down, tagger, tagger}, envelope, kData, connect);
    EXPECT_EQ(result.verdict, MilterChainResult::Verdict::kAccept);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.data, "From: ann@office.example\r\nSubject: hello\r\n\tfolded\r\nX-Tag: seen\r\nX-Tag: seen\r\n"
                           "\r\nbody line\r\n");
    EXPECT_EQ(result.recipients, envelope.recipients);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_EQ(result.notes[0], "milter down not asked: cannot connect");
}

}  // namespace
}  // namespace orvex::smtp::milter
