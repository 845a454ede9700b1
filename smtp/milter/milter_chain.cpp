/*
 * Runs one message through a list of milters in order. Each filter gets a fresh transport from the
 * connector and a MilterClient built on the envelope as the earlier filters left it. One
 * MilterMessage is shared along the chain, so header and body changes accumulate, and the final
 * text is taken only if some filter changed it. A reject, temporary failure or discard stops the
 * chain at once. A filter that throws MilterDown is skipped or turns the result into a temporary
 * failure, depending on its acceptWhenDown setting.
 */
#include "smtp/milter/milter_chain.h"

#include "smtp/milter/milter_socket.h"

namespace orvex::smtp::milter {

// Seconds from the settings become the socket's three waits: connecting, the reply to each
// command, and the reply to end of body.
std::unique_ptr<MilterTransport> ConnectMilterSocket(const MilterSettings& filter) {
    MilterTimeouts timeouts;
    timeouts.connect = std::chrono::seconds(filter.connectSeconds);
    timeouts.command = std::chrono::seconds(filter.commandSeconds);
    timeouts.endOfBody = std::chrono::seconds(filter.bodySeconds);
    return std::make_unique<MilterSocket>(filter.address, timeouts);
}

MilterChainResult RunMilters(const std::vector<MilterSettings>& milters, const MilterEnvelope& envelope,
                             std::string_view data, const MilterConnector& connect) {
    using Verdict = MilterOutcome::Verdict;
    MilterChainResult result;
    result.recipients = envelope.recipients;
    MilterMessage message(data);
    MilterEnvelope current = envelope;
    for (const auto& filter : milters) {
        MilterOutcome outcome;
        try {
            auto transport = connect(filter);
            outcome = MilterClient(*transport, current).Run(message);
        } catch (const MilterDown& e) {
            result.notes.push_back("milter " + filter.name + " not asked: " + e.what());
            if (filter.acceptWhenDown) continue;
            result.verdict = MilterChainResult::Verdict::kTempFail;
            result.reply = std::string(kDefaultTempFailReply);
            return result;
        }
        if (outcome.verdict == Verdict::kReject || outcome.verdict == Verdict::kTempFail) {
            result.verdict = outcome.verdict == Verdict::kReject ? MilterChainResult::Verdict::kReject
                                                                 : MilterChainResult::Verdict::kTempFail;
            result.reply = outcome.reply;
            result.notes.push_back("milter " + filter.name + ": " + outcome.reply);
            return result;
        }
        if (outcome.verdict == Verdict::kDiscard) {
            result.verdict = MilterChainResult::Verdict::kDiscard;
            result.notes.push_back("milter " + filter.name + " discarded the message");
            return result;
        }
        // Refused recipients leave the envelope for the following filters too.
        std::vector<std::string> left;
        // The client was built on current, so rcptRefused has one slot per entry of
        // current.recipients and index i names the same recipient here.
        for (std::size_t i = 0; i < current.recipients.size(); ++i) {
            if (outcome.rcptRefused[i])
                result.notes.push_back("milter " + filter.name + " refused " + current.recipients[i] + ": " +
                                       outcome.lastRcptReply);
            else
                left.push_back(current.recipients[i]);
        }
        current.recipients = std::move(left);
        if (outcome.quarantine) {
            result.quarantine = true;
            result.quarantineReason = outcome.quarantineReason;
            result.notes.push_back("milter " + filter.name + " quarantined the message: " + outcome.quarantineReason);
        }
        // Quarantine and changed stay set once any filter sets them, so a later clean accept does
        // not undo them; a later quarantining filter's reason replaces the earlier one.
        result.changed = result.changed || outcome.changed;
    }
    result.recipients = std::move(current.recipients);
    if (result.changed) result.data = message.Text();
    return result;
}

}  // namespace orvex::smtp::milter
